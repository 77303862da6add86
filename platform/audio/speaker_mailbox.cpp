#include "platform/audio/speaker_mailbox.h"

namespace keyclack {
namespace {

// One 64-bit word holds the whole control, so that a close and a growth can never both win.
constexpr int kTickBits = 38;
constexpr int kPhaseBits = 2;
// An end tick keeps 38 bits, about 15 years of ticks; higher bits would be cut off.
constexpr std::uint64_t kTickMask = (std::uint64_t{1} << kTickBits) - 1;
constexpr std::uint64_t kPhaseMask = (std::uint64_t{1} << kPhaseBits) - 1;
// 24 bits are left for the generation, so it wraps to 0 after 16,777,215.
constexpr std::uint32_t kGenerationMask = (std::uint32_t{1} << (64 - kTickBits - kPhaseBits)) - 1;

}  // namespace

// Layout from the top: generation in bits 40-63, phase in 38-39, end tick in 0-37. A word of 0
// therefore reads as generation 0, Off, end 0, which is how control_ starts.
std::uint64_t SpeakerMailbox::pack(const RunControl& control) {
  return (std::uint64_t{control.generation & kGenerationMask} << (kTickBits + kPhaseBits)) |
         (std::uint64_t{static_cast<std::uint8_t>(control.phase)} << kTickBits) |
         (control.endTick & kTickMask);
}

RunControl SpeakerMailbox::unpack(std::uint64_t word) {
  return {static_cast<std::uint32_t>(word >> (kTickBits + kPhaseBits)),
          static_cast<RunPhase>((word >> kTickBits) & kPhaseMask), word & kTickMask};
}

bool SpeakerMailbox::push(std::uint32_t generation, const ToneSegment& segment) {
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  // head_ and tail_ count up without being reduced to the ring size, so their difference is the
  // fill and full differs from empty. The acquire pairs with the release in takeSegment: a slot is
  // reused only after its old contents were copied out.
  if (tail - head_.load(std::memory_order_acquire) == kSegmentSlots) {
    // Only an audio thread that has not run for hundreds of segments gets here; it renders
    // silence where the hole is, and the time line does not move.
    lost_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Slot& slot = slots_[tail % kSegmentSlots];
  slot.generation.store(generation, std::memory_order_relaxed);
  slot.firstTick.store(segment.firstTick, std::memory_order_relaxed);
  slot.lastTick.store(segment.lastTick, std::memory_order_relaxed);
  slot.divisor.store(segment.divisor, std::memory_order_relaxed);
  // The release publishes the slot's fields along with the new count, which is why the stores
  // above can be relaxed.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

void SpeakerMailbox::beginRun(std::span<const ToneSegment> schedule, std::int64_t requestNs) {
  const RunControl was = unpack(control_.load(std::memory_order_relaxed));
  const std::uint32_t generation = (was.generation + 1) & kGenerationMask;
  // The segments are in place before the run is seen, so it never looks shorter than it is.
  for (const ToneSegment& segment : schedule) push(generation, segment);
  // Must come before the control word, so that whoever sees the new generation also finds its
  // request time.
  startRequestNs_.store(requestNs, std::memory_order_release);
  // lastTick is inclusive: a schedule whose last segment ends at tick 99 has its end at 100. The
  // end counts segments that push had to drop too.
  const std::uint64_t end = schedule.empty() ? 0 : schedule.back().lastTick + 1;
  control_.store(pack({generation, RunPhase::Open, end}), std::memory_order_release);
}

// Segments still queued are left in the ring. They carry the old generation, which is what tells
// them apart from those of a later run.
void SpeakerMailbox::endRun() {
  const RunControl was = unpack(control_.load(std::memory_order_relaxed));
  control_.store(pack({(was.generation + 1) & kGenerationMask, RunPhase::Off, 0}),
                 std::memory_order_release);
}

bool SpeakerMailbox::extendRun(const ToneSegment& segment) {
  std::uint64_t word = control_.load(std::memory_order_acquire);
  const RunControl was = unpack(word);
  if (was.phase != RunPhase::Open) return false;
  // Queued before the end tick moves, so the longer end is never seen without its segment. If the
  // swap then fails, the segment stays in the ring under the generation of the closed run.
  push(was.generation, segment);
  // The only other writer closes; losing to it means the run ended first.
  return control_.compare_exchange_strong(
      word, pack({was.generation, RunPhase::Open, segment.lastTick + 1}), std::memory_order_acq_rel,
      std::memory_order_acquire);
}

bool SpeakerMailbox::closeIfPast(std::uint64_t fallenTicks) {
  std::uint64_t word = control_.load(std::memory_order_acquire);
  const RunControl was = unpack(word);
  if (was.phase != RunPhase::Open) return false;
  // Reaching the end is not yet past it: with an end of 100, 100 fallen ticks leave the run open
  // and 101 close it.
  if (fallenTicks <= was.endTick) return true;
  // The result can be ignored: the swap fails only if closeRun got there first, and the run is
  // closed either way.
  control_.compare_exchange_strong(word, pack({was.generation, RunPhase::Closed, was.endTick}),
                                   std::memory_order_acq_rel, std::memory_order_acquire);
  return false;
}

std::size_t SpeakerMailbox::segmentsWaiting() const {
  // tail_ is the caller's own, but head_ may be read late, so the answer can be too high and never
  // too low.
  return static_cast<std::size_t>(tail_.load(std::memory_order_relaxed) -
                                  head_.load(std::memory_order_relaxed));
}

RunControl SpeakerMailbox::control() const {
  return unpack(control_.load(std::memory_order_acquire));
}

bool SpeakerMailbox::closeRun(std::uint32_t generation, std::uint64_t endTick) {
  // The expected word is built from what the caller last saw, not loaded afresh. If the caller saw
  // an end of 100 and the run has since grown to 150, the words differ and the run stays open.
  std::uint64_t expected = pack({generation, RunPhase::Open, endTick});
  return control_.compare_exchange_strong(expected, pack({generation, RunPhase::Closed, endTick}),
                                          std::memory_order_acq_rel, std::memory_order_acquire);
}

bool SpeakerMailbox::nextSegment(std::uint32_t& generation, ToneSegment& segment) const {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  const Slot& slot = slots_[head % kSegmentSlots];
  generation = slot.generation.load(std::memory_order_relaxed);
  segment.firstTick = slot.firstTick.load(std::memory_order_relaxed);
  segment.lastTick = slot.lastTick.load(std::memory_order_relaxed);
  segment.divisor = slot.divisor.load(std::memory_order_relaxed);
  return true;
}

void SpeakerMailbox::dropSegment() {
  head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// A sequence lock without fences, which a thread sanitizer cannot follow: the fields are
// written with release after the odd count, so a reader that sees any of them new sees the
// count odd or moved on; and read with acquire before the count is looked at again.
void SpeakerMailbox::publish(const TimeLinePoint& point) {
  const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  pointSample_.store(point.sample, std::memory_order_release);
  pointNs_.store(point.ns, std::memory_order_release);
  pointRate_.store(point.rateHz, std::memory_order_release);
  sequence_.store(sequence + 2, std::memory_order_release);
}

void SpeakerMailbox::publishAnchor(std::uint32_t generation, std::uint64_t tickZeroSample) {
  const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  tickZeroSample_.store(tickZeroSample, std::memory_order_release);
  // The low bit marks an anchor as placed, so generation 0 differs from none at all; generation 5
  // is stored as 11.
  anchor_.store(std::uint64_t{generation} << 1 | 1, std::memory_order_release);
  sequence_.store(sequence + 2, std::memory_order_release);
}

SpeakerMailbox::TimeLine SpeakerMailbox::timeLine() const {
  TimeLine line;
  for (;;) {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    line.point.sample = pointSample_.load(std::memory_order_acquire);
    line.point.ns = pointNs_.load(std::memory_order_acquire);
    line.point.rateHz = pointRate_.load(std::memory_order_acquire);
    const std::uint64_t anchor = anchor_.load(std::memory_order_acquire);
    line.tickZeroSample = tickZeroSample_.load(std::memory_order_acquire);
    // An odd count means a write is under way, and a changed one that a write came between; both
    // discard the copy and read again.
    if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) {
      // This is true once any run has been placed, so the generation has to be compared with the
      // current run's.
      line.anchored = (anchor & 1) != 0;
      line.anchoredGeneration = static_cast<std::uint32_t>(anchor >> 1);
      break;
    }
  }
  return line;
}

}  // namespace keyclack
