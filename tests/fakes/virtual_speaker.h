// A speaker for tests whose ticks run only when the test says so, and that records what
// it was told, tick by tick.
//
// Ticks run in two ways: step(n) / runUntilStopped() from the test, or awaitTick, which a
// blocked wait of ToneOutput calls and which runs exactly one tick itself. So a foreground
// playPattern returns after precisely the ticks its wait needed, and "returns at tick 394"
// is an assertion on runTick(): no threads, no clocks.
//
// Tick numbers: the global counter counts every tick run since construction; ticksRun() is
// the number of the next tick. An event made inside a tick (a divisor, the stop when the
// queue runs dry) carries that tick's number; one made between ticks (startOutput from the
// trainer thread) carries the number of the next tick. A run's tick 0 is the first tick
// after startFastTicks. To see which tones followed a print, note ticksRun() when printing
// and compare it with the startTick of the tones().
//
// Single-threaded: every call, the SpeakerDevice ones included, on the test's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sound/speaker_device.h"
#include "sound/tone_output.h"
#include "sound/tone_player.h"

namespace keyclack::testing {

class VirtualSpeaker final : public SpeakerDevice {
 public:
  enum class EventKind : std::uint8_t {
    StartFastTicks,
    StopFastTicks,
    SpeakerOn,
    SpeakerOff,
    Divisor
  };
  struct Event {
    EventKind kind;
    std::uint64_t tick;     // global tick number
    std::uint64_t runTick;  // the same, counted from tick 0 of the run it falls in
    std::uint16_t divisor;  // Divisor events; 0 otherwise
  };
  // One divisor held while the speaker was on, from the tick that set it until the next
  // divisor, speakerOff or stopFastTicks (or, for the last one, the ticks run so far).
  struct Segment {
    std::uint16_t divisor;
    std::uint64_t startTick;  // global tick number
    std::uint64_t lengthTicks;
  };

  VirtualSpeaker();

  // Runs up to n ticks, fewer if the fast ticks go off; answers how many ran.
  std::uint64_t step(std::uint64_t n = 1);
  // Runs ticks until the fast ticks go off; throws std::logic_error past `limitTicks`.
  std::uint64_t runUntilStopped(std::uint64_t limitTicks = 10'000'000);

  std::uint64_t ticksRun() const { return ticks_; }
  // Global number of tick 0 of the latest run; ticks within it are ticksRun() - this.
  std::uint64_t runStartTick() const { return runStart_; }
  std::uint64_t runTick() const { return ticks_ - runStart_; }
  bool fastTicksOn() const { return handler_ != nullptr; }
  bool speakerIsOn() const { return speakerOn_; }
  std::uint16_t divisor() const { return divisor_; }

  const std::vector<Event>& events() const { return events_; }
  void clearEvents() { events_.clear(); }
  std::vector<Segment> segments() const;
  // The audible segments: every divisor but the silence divisor.
  std::vector<Segment> tones() const;

  void startFastTicks(ToneTickHandler& handler) override;
  void stopFastTicks() override;
  void speakerOn() override;
  void speakerOff() override;
  void setToneDivisor(std::uint16_t divisor) override;
  // Runs one tick in place of waiting for it; a wait with the fast ticks off would never
  // end, so it throws std::logic_error instead.
  void awaitTick(std::unique_lock<std::mutex>& lock, std::condition_variable& ticked) override;
  void waiterReleased() override { releases_.push_back(ticks_ - runStart_); }
  // Run ticks on which a foreground wait was released.
  const std::vector<std::uint64_t>& releases() const { return releases_; }
  void shutdown() override { shutDown_ = true; }
  bool shutDown() const { return shutDown_; }

 private:
  void record(EventKind kind, std::uint16_t divisor = 0);
  void runOneTick();

  ToneTickHandler* handler_ = nullptr;
  bool speakerOn_ = false;
  bool shutDown_ = false;
  std::uint16_t divisor_ = 0;
  std::uint64_t ticks_ = 0;
  std::uint64_t runStart_ = 0;
  std::vector<Event> events_;
  std::vector<std::uint64_t> releases_;
};

// The sound subsystem on a virtual speaker, set up as start-up leaves it: storage taken,
// output stopped, default settings, and an empty timeline.
struct VirtualSound {
  VirtualSound() {
    output.initToneOutput();
    output.stopOutput();
    player.resetToneSettings();
    speaker.clearEvents();
  }

  VirtualSpeaker speaker;
  ToneOutput output{speaker};
  TonePlayer player{output};
};

}  // namespace keyclack::testing
