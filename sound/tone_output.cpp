#include "sound/tone_output.h"

#include <algorithm>
#include <new>

#include "base/errors.h"

namespace keyclack {
namespace {

// floor(1193180 / f): the divisor is worked out from this constant, not the timer clock.
constexpr std::uint32_t kDivisorDividendHz = 1193180;
constexpr std::uint32_t kSilenceFrequencyHz = 65535;
constexpr std::uint32_t kMostTicks = 65535;

}  // namespace

ToneOutput::ToneOutput(SpeakerDevice& speaker) : speaker_(speaker) {}

ToneOutput::~ToneOutput() {
  // A running tick source must not reach a handler that is gone.
  if (outputRunning_.load()) stopOutput();
}

void ToneOutput::initToneOutput() {
  try {
    storage_ = std::make_unique<std::uint8_t[]>(kStorageBytes);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(error::kOutOfMemory, RaisingStep::ToneStorage);
  }
}

void ToneOutput::shutdownToneOutput() {
  stopOutput();
  {
    std::lock_guard lock(mutex_);
    storage_.reset();
  }
  speaker_.shutdown();
}

QueueAnswer ToneOutput::queueElement(ElementKind kind, std::uint16_t units,
                                     std::uint16_t frequencyHz) {
  std::lock_guard lock(mutex_);
  // Without storage (before start-up or after termination) a sound is dropped: the program
  // is not running its trainer then, and must neither crash nor wait for room.
  if (!storage_) return QueueAnswer::Accepted;
  if (usedBytes_ > kMostBytesBeforeAccepting) return QueueAnswer::Full;

  const std::uint32_t ticks = std::clamp<std::uint32_t>(units + units / 2u, 1, kMostTicks);
  const std::uint32_t hz = frequencyHz == 0 ? kSilenceFrequencyHz : frequencyHz;
  const std::uint32_t divisor = std::min<std::uint32_t>(kDivisorDividendHz / hz, 0xFFFF);

  writeRingByte(static_cast<std::uint8_t>(kind));
  writeRingByte(static_cast<std::uint8_t>(ticks & 0xFF));
  writeRingByte(static_cast<std::uint8_t>(ticks >> 8));
  writeRingByte(static_cast<std::uint8_t>(divisor & 0xFF));
  writeRingByte(static_cast<std::uint8_t>(divisor >> 8));
  usedBytes_ += kElementBytes;
  if (kind == ElementKind::NoteOrRest) waitingNotes_.store(waitingNotes_.load() + 1);
  return QueueAnswer::Accepted;
}

void ToneOutput::startOutput() {
  std::lock_guard lock(mutex_);
  startLocked();
}

void ToneOutput::stopOutput() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

bool ToneOutput::outputBusy() const { return waitingNotes_.load() >= 2 || ticksLeft_.load() >= 2; }

void ToneOutput::waitForOutput() {
  std::unique_lock lock(mutex_);
  if (!outputBusy()) return;
  const std::uint64_t seen = notBusyEvents_;
  foregroundWaiting_ = true;
  while (notBusyEvents_ == seen) speaker_.awaitTick(lock, ticked_);
  foregroundWaiting_ = false;
}

void ToneOutput::waitForRoom() {
  std::unique_lock lock(mutex_);
  while (storage_ && usedBytes_ > kMostBytesBeforeAccepting) {
    // A full queue that nothing plays would never drain.
    if (!outputRunning_.load()) startLocked();
    speaker_.takeAwaited();
    speaker_.awaitTick(lock, ticked_);
  }
}

bool ToneOutput::outputRunning() const { return outputRunning_.load(); }

void ToneOutput::waitUntilStopped() {
  std::unique_lock lock(mutex_);
  while (outputRunning_.load()) speaker_.awaitTick(lock, ticked_);
}

std::uint16_t ToneOutput::waitingNotes() const { return waitingNotes_.load(); }

std::uint16_t ToneOutput::ticksLeft() const { return ticksLeft_.load(); }

void ToneOutput::toneTick() {
  std::lock_guard lock(mutex_);
  // A tick already on its way when the output stopped belongs to no run.
  if (!outputRunning_.load()) return;

  bool wake = false;
  std::uint16_t left = ticksLeft_.load();
  if (left != 0) --left;
  ticksLeft_.store(left);
  if (left == 0) {
    if (usedBytes_ == 0) {
      stopLocked();
      return;
    }
    const auto kind = static_cast<ElementKind>(readRingByte());
    std::uint16_t ticks = readRingByte();
    ticks |= static_cast<std::uint16_t>(readRingByte() << 8);
    std::uint16_t divisor = readRingByte();
    divisor |= static_cast<std::uint16_t>(readRingByte() << 8);
    const bool wasFull = usedBytes_ > kMostBytesBeforeAccepting;
    usedBytes_ -= kElementBytes;
    if (kind == ElementKind::NoteOrRest) waitingNotes_.store(waitingNotes_.load() - 1);
    ticksLeft_.store(ticks);
    speaker_.setToneDivisor(divisor);
    wake = wasFull;
  }
  if (!outputBusy()) {
    ++notBusyEvents_;
    wake = true;
    if (foregroundWaiting_) {
      foregroundWaiting_ = false;
      speaker_.waiterReleased();
    }
  }
  // Waking the trainer only when its wait may end keeps a sounding trainer to a few
  // wake-ups per pattern instead of one per tick.
  if (wake) ticked_.notify_all();
}

std::uint32_t ToneOutput::quietTicks() {
  std::lock_guard lock(mutex_);
  // Before the first tick of a run nothing is left of an element: that tick takes one.
  std::uint32_t left = ticksLeft_.load();
  if (!outputRunning_.load() || !storage_) return 0;
  // Notes queued after this answer only keep the output busy longer and put the stop
  // later, so the answer holds; a queue that fills meanwhile is announced by takeAwaited.
  std::uint32_t notes = waitingNotes_.load();
  bool full = usedBytes_ > kMostBytesBeforeAccepting;
  std::size_t at = headByte_;
  std::size_t queued = usedBytes_;
  std::uint32_t quiet = 0;
  for (;;) {
    if (left >= 2) {
      // Counting down: busy throughout while two notes wait, else no more from the tick
      // that leaves one.
      if (notes <= 1) return quiet + left - 2;
      quiet += left - 1;
    }
    // The tick that ends the element, with one tick left of it until then.
    if (queued == 0 || full) return quiet;
    const bool busyBefore = notes >= 2;
    const auto kind = static_cast<ElementKind>(storage_[at]);
    left = storage_[(at + 1) % kRingBytes] | storage_[(at + 2) % kRingBytes] << 8;
    at = (at + kElementBytes) % kRingBytes;
    queued -= kElementBytes;
    full = false;
    if (kind == ElementKind::NoteOrRest) --notes;
    if ((notes >= 2 || left >= 2) != busyBefore) return quiet;
    ++quiet;
  }
}

void ToneOutput::startLocked() {
  // Without storage there is nothing to play, and after termination no device to start.
  if (outputRunning_.load() || !storage_) return;
  outputRunning_.store(true);
  speaker_.startFastTicks(*this);
  speaker_.speakerOn();
}

void ToneOutput::stopLocked() {
  headByte_ = 0;
  tailByte_ = 0;
  usedBytes_ = 0;
  waitingNotes_.store(0);
  ticksLeft_.store(0);
  outputRunning_.store(false);
  speaker_.speakerOff();
  speaker_.stopFastTicks();
  ++notBusyEvents_;
  ticked_.notify_all();
}

void ToneOutput::writeRingByte(std::uint8_t value) {
  storage_[tailByte_] = value;
  tailByte_ = (tailByte_ + 1) % kRingBytes;
}

std::uint8_t ToneOutput::readRingByte() {
  const std::uint8_t value = storage_[headByte_];
  headByte_ = (headByte_ + 1) % kRingBytes;
  return value;
}

}  // namespace keyclack
