#include "tests/fakes/virtual_speaker.h"

#include <stdexcept>

namespace keyclack::testing {
namespace {
// Enough for long sends, so that recording does not allocate while a pattern sounds.
constexpr std::size_t kReservedEvents = 8192;
}  // namespace

VirtualSpeaker::VirtualSpeaker() {
  events_.reserve(kReservedEvents);
  awaited_.reserve(kReservedEvents);
  schedule_.reserve(kReservedEvents);
}

std::uint64_t VirtualSpeaker::step(std::uint64_t n) {
  std::uint64_t ran = 0;
  while (ran < n && on_) {
    runOneTick();
    ++ran;
  }
  return ran;
}

std::uint64_t VirtualSpeaker::runUntilStopped(std::uint64_t limitTicks) {
  std::uint64_t ran = 0;
  while (on_) {
    if (ran == limitTicks) throw std::logic_error("virtual speaker: output never stopped");
    runOneTick();
    ++ran;
  }
  return ran;
}

std::vector<VirtualSpeaker::Segment> VirtualSpeaker::segments() const {
  std::vector<Segment> result;
  bool open = false;
  const auto close = [&](std::uint64_t tick) {
    if (open) result.back().lengthTicks = tick - result.back().startTick;
    open = false;
  };
  for (const Event& event : events_) {
    switch (event.kind) {
      case EventKind::Divisor:
        close(event.tick);
        result.push_back({event.divisor, event.tick, 0});
        open = true;
        break;
      case EventKind::Off:
        close(event.tick);
        break;
      case EventKind::On:
        break;
    }
  }
  close(ticks_);
  return result;
}

std::vector<VirtualSpeaker::Segment> VirtualSpeaker::tones() const {
  std::vector<Segment> result;
  for (const Segment& segment : segments()) {
    if (segment.divisor != kSilenceDivisor) result.push_back(segment);
  }
  return result;
}

void VirtualSpeaker::speakerOn(std::span<const ToneSegment> schedule) {
  // Only a run ended ahead can still be on: what it committed to plays first.
  while (on_) runOneTick();
  on_ = true;
  runStart_ = ticks_;
  schedule_.clear();
  nextSegment_ = 0;
  scheduleEnd_ = 0;
  record(EventKind::On);
  for (const ToneSegment& segment : schedule) append(segment);
}

void VirtualSpeaker::speakerOff() {
  if (on_) endRun();
}

bool VirtualSpeaker::extendRun(const ToneSegment& segment) {
  if (!on_ || scheduleEnd_ - runTick() < endAhead_) return false;
  append(segment);
  return true;
}

void VirtualSpeaker::awaitTick(std::uint64_t tick) {
  awaited_.push_back(tick);
  while (ticksElapsed() <= tick) {
    if (!on_) throw std::logic_error("virtual speaker: waiting for a tick the run never reaches");
    runOneTick();
  }
}

void VirtualSpeaker::record(EventKind kind, std::uint16_t divisor) {
  // Inside a tick the event belongs to that tick, whose number ticks_ still holds.
  events_.push_back({kind, ticks_, ticks_ - runStart_, divisor});
}

void VirtualSpeaker::append(const ToneSegment& segment) {
  // The schedule is the output's promise of what every tick sounds: a gap or an overlap in
  // it is a fault of the output, not something a device can play.
  if (segment.firstTick != scheduleEnd_ || segment.lastTick < segment.firstTick) {
    throw std::logic_error("virtual speaker: a segment that does not follow the schedule");
  }
  schedule_.push_back(segment);
  scheduleEnd_ = segment.lastTick + 1;
}

void VirtualSpeaker::endRun() {
  on_ = false;
  record(EventKind::Off);
}

void VirtualSpeaker::runOneTick() {
  const std::uint64_t tick = runTick();
  if (nextSegment_ < schedule_.size() && schedule_[nextSegment_].firstTick == tick) {
    divisor_ = schedule_[nextSegment_++].divisor;
    record(EventKind::Divisor, divisor_);
  } else if (tick == scheduleEnd_) {
    endRun();
  }
  ++ticks_;
}

}  // namespace keyclack::testing
