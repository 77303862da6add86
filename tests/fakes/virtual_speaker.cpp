#include "tests/fakes/virtual_speaker.h"

#include <stdexcept>

namespace keyclack::testing {
namespace {
// Enough for long sends, so that recording does not allocate while a pattern sounds.
constexpr std::size_t kReservedEvents = 8192;
}  // namespace

VirtualSpeaker::VirtualSpeaker() {
  events_.reserve(kReservedEvents);
  releases_.reserve(kReservedEvents);
}

std::uint64_t VirtualSpeaker::step(std::uint64_t n) {
  std::uint64_t ran = 0;
  while (ran < n && fastTicksOn()) {
    runOneTick();
    ++ran;
  }
  return ran;
}

std::uint64_t VirtualSpeaker::runUntilStopped(std::uint64_t limitTicks) {
  std::uint64_t ran = 0;
  while (fastTicksOn()) {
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
      case EventKind::SpeakerOff:
      case EventKind::StopFastTicks:
        close(event.tick);
        break;
      case EventKind::StartFastTicks:
      case EventKind::SpeakerOn:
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

void VirtualSpeaker::startFastTicks(ToneTickHandler& handler) {
  handler_ = &handler;
  runStart_ = ticks_;
  record(EventKind::StartFastTicks);
}

void VirtualSpeaker::stopFastTicks() {
  handler_ = nullptr;
  record(EventKind::StopFastTicks);
}

void VirtualSpeaker::speakerOn() {
  speakerOn_ = true;
  record(EventKind::SpeakerOn);
}

void VirtualSpeaker::speakerOff() {
  speakerOn_ = false;
  record(EventKind::SpeakerOff);
}

void VirtualSpeaker::setToneDivisor(std::uint16_t divisor) {
  divisor_ = divisor;
  record(EventKind::Divisor, divisor);
}

void VirtualSpeaker::awaitTick(std::unique_lock<std::mutex>& lock, std::condition_variable&) {
  if (!fastTicksOn()) throw std::logic_error("virtual speaker: waiting with the ticks off");
  lock.unlock();
  runOneTick();
  lock.lock();
}

void VirtualSpeaker::record(EventKind kind, std::uint16_t divisor) {
  // Inside a tick the event belongs to that tick, whose number ticks_ still holds.
  events_.push_back({kind, ticks_, ticks_ - runStart_, divisor});
}

void VirtualSpeaker::runOneTick() {
  handler_->toneTick();
  ++ticks_;
}

}  // namespace keyclack::testing
