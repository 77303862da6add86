/*
 * Checks ToneOutput on a virtual speaker whose time moves when a test steps it or a wait needs it,
 * so results are exact tick numbers. Elements go into a queue, a start begins a run, each element
 * is taken on the tick that ends the one before, and a tick that finds the queue empty stops the
 * run. The first tests fix the queue, the conversion, the run and the waits one at a time; the
 * last plays random operations against TickRules, a plain model of the same behaviour.
 */
#include "sound/tone_output.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/sound/sound_test_support.h"

namespace keyclack::testing {
namespace {

using Kind = VirtualSpeaker::EventKind;

int countEvents(const VirtualSpeaker& speaker, Kind kind) {
  int n = 0;
  for (const auto& e : speaker.events()) n += e.kind == kind;
  return n;
}

// Queues the letter E as the trainer sends it at tempo 45: a note with its gap, three rests.
void queueLetterE(ToneOutput& output) {
  // In ticks these are 115, 16 and three times 132, so the letter lasts 527: its elements begin on
  // ticks 0, 115, 131, 263 and 395, and tick 527 stops the run.
  output.queueElement(ElementKind::NoteOrRest, 77, 880);
  output.queueElement(ElementKind::ArticulationGap, 11, 0);
  for (int i = 0; i < 3; ++i) output.queueElement(ElementKind::NoteOrRest, 88, 0);
}

// The limit follows from the ring: 38 elements of 5 bytes take 190 of its 192 bytes, and a 39th
// would need 195.
TEST(ToneQueue, Accepts38ElementsAndRefusesThe39thUntilOneIsTaken) {
  VirtualSound sound;
  for (int i = 0; i < 38; ++i) {
    ASSERT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 0), QueueAnswer::Accepted)
        << "element " << i + 1;
  }
  EXPECT_EQ(sound.output.queueElement(ElementKind::ArticulationGap, 10, 0), QueueAnswer::Full);
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 0), QueueAnswer::Full);
  EXPECT_EQ(sound.output.waitingNotes(), 38);  // a refused element changes nothing

  sound.output.startOutput();
  sound.speaker.step();
  EXPECT_EQ(sound.output.waitingNotes(), 37);
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 0), QueueAnswer::Accepted);
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 0), QueueAnswer::Full);
}

struct ConversionCase {
  std::uint16_t units;
  std::uint16_t frequencyHz;
  std::uint64_t ticks;
  std::uint16_t divisor;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// The divisor is 1193180 divided by the frequency, rounded down: 65 Hz gives 18356. Frequency 0 is
// a rest and gives the silence divisor.
TEST_P(Conversion, UnitsBecomeTicksAndFrequencyBecomesDivisor) {
  const ConversionCase& c = GetParam();
  VirtualSound sound;
  sound.output.queueElement(ElementKind::NoteOrRest, c.units, c.frequencyHz);
  sound.output.startOutput();
  sound.speaker.runUntilStopped();
  EXPECT_EQ(heard(sound.speaker), (std::vector<Heard>{{c.divisor, c.ticks}}));
}

// Ticks are the units plus half of them, rounded down, so 3 units give 4. 43690 + 21845 is exactly
// 65535; one unit more makes 65536, which must be capped and not wrap to 0.
INSTANTIATE_TEST_SUITE_P(ToneOutput, Conversion,
                         ::testing::Values(ConversionCase{1, 880, 1, kDivisorOf880Hz},
                                           ConversionCase{2, 880, 3, kDivisorOf880Hz},
                                           ConversionCase{3, 65, 4, 18356},
                                           ConversionCase{88, 0, 132, kSilenceDivisor},
                                           ConversionCase{266, 7902, 399, 150},
                                           ConversionCase{43690, 37, 65535, 32248},
                                           ConversionCase{43691, 32767, 65535, 36},
                                           ConversionCase{65535, 0, 65535, kSilenceDivisor}));

TEST(ToneQueue, ElementsWrapAroundTheRingIntact) {
  // 5-byte elements in a 192-byte ring: over 100 elements every one of them crosses the
  // ring's end at some byte offset.
  VirtualSound sound;
  std::vector<Heard> queued;
  auto queueNext = [&] {
    // Each element has a length and pitch of its own, starting at 1 unit and 101 Hz, so a lost,
    // swapped or torn one shows in the comparison.
    const auto n = static_cast<std::uint16_t>(queued.size() + 1);
    const auto hz = static_cast<std::uint16_t>(100 + n);
    // A refused element is not recorded, so queued.size() stays put and the next call offers the
    // same element again.
    if (sound.output.queueElement(ElementKind::NoteOrRest, n, hz) == QueueAnswer::Full) {
      return false;
    }
    queued.push_back({static_cast<std::uint16_t>(1193180 / hz), n + n / 2u});
    return true;
  };
  while (queueNext()) {
  }
  sound.output.startOutput();
  while (queued.size() < 130) {
    // Seven ticks take three elements at most, those of 1, 3 and 4 ticks at the beginning, so the
    // queue is topped up long before it can run dry and stop the run.
    sound.speaker.step(7);
    while (queueNext()) {
    }
  }
  sound.speaker.runUntilStopped();
  EXPECT_EQ(heard(sound.speaker), queued);
}

TEST(ToneOutput, ElementsBeginOnTheTickThatTakesThemAndTheOutputStopsOnItsOwn) {
  VirtualSound sound;
  sound.output.queueElement(ElementKind::NoteOrRest, 4, 880);     // 6 ticks
  sound.output.queueElement(ElementKind::ArticulationGap, 2, 0);  // 3 ticks
  EXPECT_EQ(sound.output.waitingNotes(), 1);                      // gaps are not counted
  sound.output.startOutput();
  EXPECT_TRUE(sound.output.outputRunning());
  EXPECT_TRUE(sound.speaker.runOn());
  EXPECT_EQ(sound.output.ticksLeft(), 0);

  sound.speaker.step();
  EXPECT_EQ(sound.speaker.divisor(), kDivisorOf880Hz);
  EXPECT_EQ(sound.output.ticksLeft(), 6);
  EXPECT_EQ(sound.output.waitingNotes(), 0);
  // Ticks 1 to 5 count 6 down to 1. Tick 6 reaches 0 and takes the gap at once, so no tick is lost
  // between elements.
  sound.speaker.step(5);
  EXPECT_EQ(sound.output.ticksLeft(), 1);
  sound.speaker.step();
  EXPECT_EQ(sound.speaker.divisor(), kSilenceDivisor);  // the gap begins on tick 6
  EXPECT_EQ(sound.speaker.runUntilStopped(), 3u);       // ticks 7, 8 and the stop on 9

  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_FALSE(sound.speaker.runOn());
  EXPECT_EQ(sound.output.ticksLeft(), 0);
  EXPECT_EQ(sound.speaker.events().back().runTick, 9u);
}

TEST(ToneOutput, TheSpeakerIsToldEachElementAsASegmentAsSoonAsItsTicksAreKnown) {
  VirtualSound sound;
  queueLetterE(sound.output);
  sound.output.startOutput();
  sound.speaker.step(300);
  // Queued while the first E sounds, the second follows at the tick on which the first ends.
  queueLetterE(sound.output);
  sound.speaker.runUntilStopped();
  std::vector<std::uint64_t> starts;
  for (const auto& s : sound.speaker.segments()) starts.push_back(s.startTick);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 115, 131, 263, 395, 527, 642, 658, 790, 922}));
  EXPECT_EQ(countEvents(sound.speaker, Kind::On), 1);
  EXPECT_EQ(sound.speaker.events().back().runTick, 1054u);
}

TEST(ToneOutput, StartingARunningOutputChangesNothing) {
  VirtualSound sound;
  sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  sound.output.startOutput();
  sound.speaker.step(3);
  sound.output.startOutput();
  EXPECT_EQ(countEvents(sound.speaker, Kind::On), 1);
  // 10 units are 15 ticks: tick 0 loads 15, and ticks 1 and 2 bring it to 13. The second start
  // must not disturb that count.
  EXPECT_EQ(sound.output.ticksLeft(), 13);
}

TEST(ToneOutput, StartingAnEmptyQueueStopsOnTheFirstTick) {
  VirtualSound sound;
  sound.output.startOutput();
  EXPECT_EQ(sound.speaker.runUntilStopped(), 1u);
  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_TRUE(heard(sound.speaker).empty());
}

TEST(ToneOutput, StopDropsWhatIsQueuedAndSilencesAtOnce) {
  VirtualSound sound;
  for (int i = 0; i < 5; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  sound.output.startOutput();
  sound.speaker.step(2);
  sound.output.stopOutput();
  EXPECT_FALSE(sound.speaker.runOn());
  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_EQ(sound.output.waitingNotes(), 0);
  EXPECT_EQ(sound.output.ticksLeft(), 0);

  // Only what is queued afterwards plays on the next start.
  sound.output.queueElement(ElementKind::NoteOrRest, 2, 440);
  sound.output.startOutput();
  sound.speaker.runUntilStopped();
  // The first note was cut after 2 of its 15 ticks and the other four are gone. The new one has
  // divisor 1193180 / 440 = 2711 and 2 + 1 = 3 ticks.
  EXPECT_EQ(heard(sound.speaker), (std::vector<Heard>{{kDivisorOf880Hz, 2}, {2711, 3}}));
}

TEST(ToneOutput, BusyIsFalseForSingleTicksAtTheEndsOfTheLastTwoRests) {
  VirtualSound sound;
  queueLetterE(sound.output);
  sound.output.startOutput();
  std::vector<std::uint64_t> notBusyTicks;
  // step() gives 0 once the run is over. On the stop tick the output is not busy either, so
  // outputRunning() keeps 527 out of the list.
  for (std::uint64_t tick = 0; sound.speaker.step() == 1; ++tick) {
    if (!sound.output.outputBusy() && sound.output.outputRunning()) notBusyTicks.push_back(tick);
  }
  // Busy needs two waiting notes or two ticks left. After tick 394 one rest waits and 1 tick is
  // left; tick 395 then loads 132 and makes it busy again.
  EXPECT_EQ(notBusyTicks, (std::vector<std::uint64_t>{394, 526}));
  EXPECT_EQ(sound.speaker.events().back().runTick, 527u);
}

// A device that writes ahead commits to a run's end before its last ticks fall. An element
// queued after that belongs to the next start, which follows the end the device played.
TEST(ToneOutput, AnElementTooLateForADeviceThatEndedTheRunAheadWaitsForTheNextStart) {
  VirtualSound sound;
  sound.speaker.endRunsAhead(20);
  sound.output.queueElement(ElementKind::NoteOrRest, 20, 880);  // ticks 0 to 29
  sound.output.startOutput();
  sound.speaker.step(5);
  // 25 of the first note's 30 ticks are still to come, more than the 20 the device ends ahead, so
  // the run grows by 3 ticks, 30 to 32.
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 2, 440), QueueAnswer::Accepted);
  sound.speaker.step(10);  // 15 ticks left: too late for the device
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 4, 440), QueueAnswer::Accepted);
  // The late element is kept but left out of this run, which the output already counts as over;
  // the element before it no longer waits.
  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_EQ(sound.output.waitingNotes(), 1);
  sound.output.startOutput();
  sound.speaker.runUntilStopped();
  const auto segments = sound.speaker.segments();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[1].startTick, 30u);
  EXPECT_EQ(segments[2].startTick, 34u);  // the first run ends on its tick 33
  EXPECT_EQ(segments[2].lengthTicks, 6u);
}

TEST(ToneOutputWaits, EachWaitSleepsUntilExactlyTheTickThatEndsIt) {
  VirtualSound sound;
  queueLetterE(sound.output);
  sound.output.startOutput();
  sound.output.waitForOutput();
  EXPECT_EQ(sound.speaker.runTick(), 395u);  // tick 394 has fallen
  sound.output.waitUntilStopped();
  EXPECT_EQ(sound.speaker.runTick(), 528u);
  // One entry per wait shows that the output works out the tick in advance and sleeps once,
  // instead of waking on each tick to look.
  EXPECT_EQ(sound.speaker.awaited(), (std::vector<std::uint64_t>{394, 527}));
}

TEST(ToneOutputWaits, WaitForRoomStartsAStoppedFullQueueAndReturnsOnceOneIsTaken) {
  VirtualSound sound;
  for (int i = 0; i < 38; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  // A stopped queue would never drain, so the wait starts the output itself, and tick 0 then takes
  // an element.
  sound.output.waitForRoom();
  EXPECT_TRUE(sound.output.outputRunning());
  EXPECT_EQ(sound.speaker.ticksRun(), 1u);
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 880), QueueAnswer::Accepted);
  sound.output.waitForRoom();
  EXPECT_EQ(sound.speaker.ticksRun(), 16u);  // the next take: the first element's 15 ticks
}

TEST(ToneOutputWaits, WaitUntilStoppedReturnsOnTheStopTick) {
  VirtualSound sound;
  sound.output.queueElement(ElementKind::NoteOrRest, 20, 880);  // 30 ticks
  sound.output.startOutput();
  sound.output.waitUntilStopped();
  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_EQ(sound.speaker.ticksRun(), 31u);  // ticks 0 to 29 play, tick 30 stops
}

TEST(ToneOutputWaits, WaitsOnAnIdleOutputReturnAtOnce) {
  VirtualSound sound;
  sound.output.waitForOutput();
  sound.output.waitUntilStopped();
  sound.output.waitForRoom();
  // Two notes queued but never started: nothing could end a wait for them.
  sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  sound.output.waitForOutput();
  EXPECT_EQ(sound.speaker.ticksRun(), 0u);
}

TEST(ToneOutput, ShutdownSilencesQueuedSoundAndReleasesTheDevice) {
  VirtualSound sound;
  for (int i = 0; i < 5; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 100, 880);
  sound.output.startOutput();
  sound.speaker.step(10);
  sound.output.shutdownToneOutput();
  EXPECT_FALSE(sound.speaker.runOn());
  EXPECT_TRUE(sound.speaker.shutDown());
  // Without its storage the output takes nothing and waits for nothing.
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 880), QueueAnswer::Accepted);
  // Accepted means dropped here. An answer of Full would leave a caller that retries for room with
  // nothing to free a place.
  EXPECT_EQ(sound.output.waitingNotes(), 0);
}

// The tick handler's rules as the PC runs them, one tick at a time, with the waits as busy
// polls: the reference the output's schedule and its waits are held against.
class TickRules {
 public:
  bool queue(ElementKind kind, std::uint16_t units, std::uint16_t hz) {
    if (queue_.size() == 38) return false;
    // The sum is worked out as int, so 43691 + 21845 gives 65536 and is capped; in 16 bits it
    // would wrap to 0.
    const auto ticks = static_cast<std::uint16_t>(std::min(units + units / 2, 65535));
    queue_.push_back({kind, ticks, static_cast<std::uint16_t>(1193180 / (hz == 0 ? 65535 : hz))});
    if (kind == ElementKind::NoteOrRest) ++waitingNotes;
    return true;
  }
  void start() {
    if (running) return;
    running = true;
    log.push_back({Kind::On, ticks});
  }
  // May be called while stopped: it still empties the queue but logs no Off. tick() ends a run
  // through it too.
  void stop() {
    if (running) log.push_back({Kind::Off, ticks});
    queue_.clear();
    waitingNotes = ticksLeft = 0;
    running = false;
  }
  void tick() {
    if (!running) return;
    // Counting down comes before the check for 0, so an element of 6 ticks taken on tick 0 gives
    // way on tick 6. The guard keeps the unsigned counter from wrapping on the first tick of a
    // run, when it is already 0.
    if (ticksLeft != 0) --ticksLeft;
    if (ticksLeft == 0) {
      if (queue_.empty()) {
        stop();
      } else {
        const ToneElement element = queue_.front();
        queue_.pop_front();
        if (element.kind == ElementKind::NoteOrRest) --waitingNotes;
        ticksLeft = element.ticks;
        log.push_back({Kind::Divisor, ticks, element.divisor});
      }
    }
    ++ticks;
  }
  bool busy() const { return waitingNotes >= 2 || ticksLeft >= 2; }
  // Without the test for running, two waiting notes on a stopped output would keep this loop going
  // for ever, since tick() does nothing then.
  void waitForOutput() {
    while (running && busy()) tick();
  }
  void waitForRoom() {
    while (queue_.size() == 38) {
      start();
      tick();
    }
  }

  struct Logged {
    Kind kind;
    std::uint64_t tick;
    std::uint16_t divisor = 0;
    bool operator==(const Logged&) const = default;
  };
  std::vector<Logged> log;
  std::uint16_t waitingNotes = 0;
  std::uint16_t ticksLeft = 0;
  bool running = false;
  // Runs on across stops and starts and is not set back, to match ticksRun() and the tick, not the
  // runTick, of the speaker's events.
  std::uint64_t ticks = 0;

 private:
  std::deque<ToneElement> queue_;
};

std::vector<TickRules::Logged> loggedBy(const VirtualSpeaker& speaker) {
  std::vector<TickRules::Logged> log;
  for (const auto& e : speaker.events()) log.push_back({e.kind, e.tick, e.divisor});
  return log;
}

class AgainstTheTickRules : public ::testing::TestWithParam<unsigned> {};

// Random queueing, starts, stops, steps and waits, the same on both: after every one the
// counters agree, and the speaker was told to sound what the rules sound on every tick.
TEST_P(AgainstTheTickRules, TheScheduleAndTheWaitsAreTheRulesOwn) {
  std::mt19937 random(GetParam());
  // Plain modulo keeps the sequence for a seed the same with every standard library, which
  // std::uniform_int_distribution does not promise.
  const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  VirtualSound sound;
  TickRules rules;
  for (int op = 0; op < 3000; ++op) {
    switch (below(16)) {
      case 0:
        sound.output.startOutput();
        rules.start();
        break;
      case 1:
        // Only about 1 operation in 128 is a stop, against half that queue an element, so the
        // queue has time to fill up between stops.
        if (below(8) == 0) {
          sound.output.stopOutput();
          rules.stop();
        }
        break;
      case 2:
        sound.output.waitForOutput();
        rules.waitForOutput();
        break;
      case 3:
        sound.output.waitForRoom();
        rules.waitForRoom();
        break;
      case 4:
      case 5:
      case 6:
      case 7: {
        const std::uint64_t n = below(40);
        sound.speaker.step(n);
        for (std::uint64_t i = 0; i < n && rules.running; ++i) rules.tick();
        break;
      }
      default: {
        const auto kind = below(3) == 0 ? ElementKind::ArticulationGap : ElementKind::NoteOrRest;
        // A quarter of the elements have 1 to 3 units, which is 1, 3 or 4 ticks, to bring takes
        // close together; the others reach up to 30 units, or 45 ticks.
        const auto units = static_cast<std::uint16_t>(1 + below(below(4) == 0 ? 3 : 30));
        const auto hz = static_cast<std::uint16_t>(below(2) == 0 ? 0 : 440 + below(4) * 110);
        const bool accepted = sound.output.queueElement(kind, units, hz) == QueueAnswer::Accepted;
        ASSERT_EQ(accepted, rules.queue(kind, units, hz)) << "operation " << op;
      }
    }
    ASSERT_EQ(sound.speaker.ticksRun(), rules.ticks) << "operation " << op;
    ASSERT_EQ(sound.output.outputRunning(), rules.running) << "operation " << op;
    ASSERT_EQ(sound.output.waitingNotes(), rules.waitingNotes) << "operation " << op;
    ASSERT_EQ(sound.output.ticksLeft(), rules.ticksLeft) << "operation " << op;
  }
  // The logs hold the tick of each start, stop and divisor, so this also catches a wrong pitch,
  // which the counters above cannot show.
  EXPECT_EQ(loggedBy(sound.speaker), rules.log);
}

INSTANTIATE_TEST_SUITE_P(ToneOutput, AgainstTheTickRules, ::testing::Values(1u, 2u, 3u, 4u, 5u));

}  // namespace
}  // namespace keyclack::testing
