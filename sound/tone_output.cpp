#include "sound/tone_output.h"

#include <algorithm>
#include <array>
#include <new>

#include "base/errors.h"

namespace keyclack {
namespace {

// floor(1193180 / f): the divisor is worked out from this constant, not the timer clock.
constexpr std::uint32_t kDivisorDividendHz = 1193180;
constexpr std::uint32_t kSilenceFrequencyHz = 65535;
constexpr std::uint32_t kMostTicks = 65535;

}  // namespace

ToneOutput::ToneOutput(SpeakerDevice& speaker, TickClock& clock)
    : speaker_(speaker), clock_(clock) {}

void ToneOutput::initToneOutput() {
  try {
    storage_ = std::make_unique<std::uint8_t[]>(kStorageBytes);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(error::kOutOfMemory, RaisingStep::ToneStorage);
  }
}

void ToneOutput::shutdownToneOutput() {
  stopOutput();
  storage_.reset();
  speaker_.shutdown();
}

QueueAnswer ToneOutput::queueElement(ElementKind kind, std::uint16_t units,
                                     std::uint16_t frequencyHz) {
  // Without storage (before start-up or after termination) a sound is dropped: the program
  // is not running its trainer then, and must neither crash nor wait for room.
  if (!storage_) return QueueAnswer::Accepted;
  catchUp();
  if (usedBytes_ > kMostBytesBeforeAccepting) return QueueAnswer::Full;

  const std::uint32_t ticks = std::clamp<std::uint32_t>(units + units / 2u, 1, kMostTicks);
  const std::uint32_t hz = frequencyHz == 0 ? kSilenceFrequencyHz : frequencyHz;
  const std::uint32_t divisor = std::min<std::uint32_t>(kDivisorDividendHz / hz, 0xFFFF);
  const ToneElement element{kind, static_cast<std::uint16_t>(ticks),
                            static_cast<std::uint16_t>(divisor)};

  if (running_) {
    const std::uint64_t end = scheduleEnd();
    // Refused: the device came to the end first, so the output stopped on that tick with
    // everything before it played, and this element waits for the next start.
    if (!speaker_.extendRun(segmentOf(element, end))) catchUpTo(end + 1);
  }
  const std::array<std::uint8_t, kElementBytes> bytes{
      static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(ticks & 0xFF),
      static_cast<std::uint8_t>(ticks >> 8), static_cast<std::uint8_t>(divisor & 0xFF),
      static_cast<std::uint8_t>(divisor >> 8)};
  for (const std::uint8_t byte : bytes) {
    storage_[tailByte_] = byte;
    tailByte_ = (tailByte_ + 1) % kRingBytes;
  }
  usedBytes_ += kElementBytes;
  if (kind == ElementKind::NoteOrRest) ++waitingNotes_;
  return QueueAnswer::Accepted;
}

void ToneOutput::startOutput() {
  // Without storage there is nothing to play, and after termination no device to start.
  if (!storage_) return;
  catchUp();
  if (running_) return;
  running_ = true;
  fallen_ = 0;
  takeTick_ = 0;
  std::array<ToneSegment, kMostElements> schedule;
  std::size_t count = 0;
  std::uint64_t tick = 0;
  for (std::size_t at = headByte_, left = usedBytes_; left > 0; left -= kElementBytes) {
    const ToneElement element = elementAt(at);
    schedule[count++] = segmentOf(element, tick);
    tick += element.ticks;
    at = (at + kElementBytes) % kRingBytes;
  }
  speaker_.speakerOn(std::span<const ToneSegment>(schedule.data(), count));
}

void ToneOutput::stopOutput() {
  catchUp();
  if (running_) speaker_.speakerOff();
  stopHere();
}

bool ToneOutput::outputBusy() { return waitingNotes() >= 2 || ticksLeft() >= 2; }

void ToneOutput::waitForOutput() {
  // A stopped output cannot change by itself; nothing would end the wait.
  if (!outputRunning() || !outputBusy()) return;
  // The state that ends the wait may last a single tick: the wait ends on that tick however
  // late the trainer thread wakes, not on a later look at outputBusy.
  clock_.awaitTick(firstTickNotBusy());
}

void ToneOutput::waitForRoom() {
  for (;;) {
    catchUp();
    if (!storage_ || usedBytes_ <= kMostBytesBeforeAccepting) return;
    // A full queue that nothing plays would never drain.
    if (!running_) startOutput();
    clock_.awaitTick(takeTick_);
  }
}

bool ToneOutput::outputRunning() {
  catchUp();
  return running_;
}

void ToneOutput::waitUntilStopped() {
  while (outputRunning()) clock_.awaitTick(scheduleEnd());
}

std::uint16_t ToneOutput::waitingNotes() {
  catchUp();
  return waitingNotes_;
}

std::uint16_t ToneOutput::ticksLeft() {
  catchUp();
  if (!running_ || fallen_ == 0) return 0;
  return static_cast<std::uint16_t>(takeTick_ - (fallen_ - 1));
}

void ToneOutput::catchUp() {
  if (running_) catchUpTo(clock_.ticksElapsed());
}

void ToneOutput::catchUpTo(std::uint64_t fallen) {
  if (!running_ || fallen <= fallen_) return;
  fallen_ = fallen;
  // Each step is the tick on which the current element runs out: it takes the next one, or
  // finds the queue empty and stops the output.
  while (takeTick_ < fallen_) {
    if (usedBytes_ == 0) {
      stopHere();
      return;
    }
    const ToneElement element = elementAt(headByte_);
    headByte_ = (headByte_ + kElementBytes) % kRingBytes;
    usedBytes_ -= kElementBytes;
    if (element.kind == ElementKind::NoteOrRest) --waitingNotes_;
    takeTick_ += element.ticks;
  }
}

void ToneOutput::stopHere() {
  headByte_ = 0;
  tailByte_ = 0;
  usedBytes_ = 0;
  waitingNotes_ = 0;
  running_ = false;
  fallen_ = 0;
  takeTick_ = 0;
}

ToneElement ToneOutput::elementAt(std::size_t byte) const {
  const auto at = [&](std::size_t offset) {
    return static_cast<std::uint16_t>(storage_[(byte + offset) % kRingBytes]);
  };
  return {static_cast<ElementKind>(at(0)), static_cast<std::uint16_t>(at(1) | at(2) << 8),
          static_cast<std::uint16_t>(at(3) | at(4) << 8)};
}

std::uint64_t ToneOutput::scheduleEnd() const {
  std::uint64_t end = takeTick_;
  for (std::size_t at = headByte_, left = usedBytes_; left > 0; left -= kElementBytes) {
    end += elementAt(at).ticks;
    at = (at + kElementBytes) % kRingBytes;
  }
  return end;
}

std::uint64_t ToneOutput::firstTickNotBusy() const {
  // Busy now, so the tick sought has not fallen yet. Within an element, at most one note
  // waiting and one tick left is first true on its last tick.
  std::uint32_t notes = waitingNotes_;
  if (fallen_ > 0 && notes <= 1) return takeTick_ - 1;
  std::uint64_t end = takeTick_;
  for (std::size_t at = headByte_, left = usedBytes_; left > 0; left -= kElementBytes) {
    const ToneElement element = elementAt(at);
    if (element.kind == ElementKind::NoteOrRest) --notes;
    end += element.ticks;
    if (notes <= 1) return end - 1;
    at = (at + kElementBytes) % kRingBytes;
  }
  return end;  // the stop
}

ToneSegment ToneOutput::segmentOf(const ToneElement& element, std::uint64_t firstTick) {
  return {firstTick, firstTick + element.ticks - 1, element.divisor};
}

}  // namespace keyclack
