// A speaker for tests whose ticks run only when the test says so, and that records what it
// was told to sound, tick by tick.
//
// Ticks run in two ways: step(n) / runUntilStopped() from the test, or awaitTick, which a
// blocked wait of ToneOutput calls and which runs exactly the ticks up to the one awaited.
// So a foreground playPattern returns after precisely the ticks its wait needed, and "returns
// at tick 394" is an assertion on runTick(): no threads, no clocks.
//
// Tick numbers: the global counter counts every tick run since construction; ticksRun() is
// the number of the next tick. An event made by a tick (a segment's divisor, the run's end
// where its schedule runs out) carries that tick's number; one made between ticks (the start,
// speakerOff) carries the number of the next tick. A run's tick 0 is the first tick after
// speakerOn. To see which tones followed a print, note ticksRun() when printing and compare
// it with the startTick of the tones().
//
// Single-threaded: every call, the SpeakerDevice and TickClock ones included, on the test's
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sound/speaker_device.h"
#include "sound/tick_time_line.h"
#include "sound/tone_output.h"
#include "sound/tone_player.h"

namespace keyclack::testing {

class VirtualSpeaker final : public SpeakerDevice, public TickClock {
 public:
  enum class EventKind : std::uint8_t {
    On,       // a run began
    Divisor,  // a segment began
    Off,      // the run ended: its schedule ran out, or speakerOff
  };
  struct Event {
    EventKind kind;
    std::uint64_t tick;     // global tick number
    std::uint64_t runTick;  // the same, counted from tick 0 of the run it falls in
    std::uint16_t divisor;  // Divisor events; 0 otherwise
  };
  // One divisor held while the speaker was on, from the tick that set it until the next
  // divisor or the end of the run (or, for the last one, the ticks run so far).
  struct Segment {
    std::uint16_t divisor;
    std::uint64_t startTick;  // global tick number
    std::uint64_t lengthTicks;
  };

  VirtualSpeaker();

  // Runs up to n ticks, fewer if the run ends; answers how many ran.
  std::uint64_t step(std::uint64_t n = 1);
  // Runs ticks until the run ends; throws std::logic_error past `limitTicks`.
  std::uint64_t runUntilStopped(std::uint64_t limitTicks = 10'000'000);
  // A device that writes ahead ends a run before its last tick falls: from now on, a run
  // is ended (refusing to be extended) once fewer than this many ticks are left of its
  // schedule, and its remaining ticks play out before the next run's tick 0.
  void endRunsAhead(std::uint64_t ticks) { endAhead_ = ticks; }

  std::uint64_t ticksRun() const { return ticks_; }
  // Global number of tick 0 of the latest run; ticks within it are ticksRun() - this.
  std::uint64_t runStartTick() const { return runStart_; }
  std::uint64_t runTick() const { return ticks_ - runStart_; }
  bool runOn() const { return on_; }
  std::uint16_t divisor() const { return divisor_; }

  const std::vector<Event>& events() const { return events_; }
  void clearEvents() { events_.clear(); }
  std::vector<Segment> segments() const;
  // The audible segments: every divisor but the silence divisor.
  std::vector<Segment> tones() const;
  // The run ticks that awaitTick was asked for, in order.
  const std::vector<std::uint64_t>& awaited() const { return awaited_; }

  void speakerOn(std::span<const ToneSegment> schedule) override;
  void speakerOff() override;
  bool extendRun(const ToneSegment& segment) override;
  void shutdown() override { shutDown_ = true; }
  bool shutDown() const { return shutDown_; }

  std::uint64_t ticksElapsed() override { return ticks_ - runStart_; }
  // Runs the ticks up to and including `tick`; a tick the run never reaches throws
  // std::logic_error, since no real clock would end that wait either.
  void awaitTick(std::uint64_t tick) override;

 private:
  void record(EventKind kind, std::uint16_t divisor = 0);
  void append(const ToneSegment& segment);
  void endRun();
  void runOneTick();

  bool on_ = false;
  bool shutDown_ = false;
  std::uint16_t divisor_ = 0;
  std::uint64_t ticks_ = 0;
  std::uint64_t runStart_ = 0;
  std::uint64_t endAhead_ = 0;
  std::vector<ToneSegment> schedule_;  // the current run's
  std::size_t nextSegment_ = 0;
  std::uint64_t scheduleEnd_ = 0;  // the tick on which the run ends unless extended
  std::vector<Event> events_;
  std::vector<std::uint64_t> awaited_;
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
  ToneOutput output{speaker, speaker};
  TonePlayer player{output};
};

}  // namespace keyclack::testing
