#include "sound/tone_output.h"

#include <gtest/gtest.h>

#include <utility>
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

TEST_P(Conversion, UnitsBecomeTicksAndFrequencyBecomesDivisor) {
  const ConversionCase& c = GetParam();
  VirtualSound sound;
  sound.output.queueElement(ElementKind::NoteOrRest, c.units, c.frequencyHz);
  sound.output.startOutput();
  sound.speaker.runUntilStopped();
  EXPECT_EQ(heard(sound.speaker), (std::vector<Heard>{{c.divisor, c.ticks}}));
}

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
    const auto n = static_cast<std::uint16_t>(queued.size() + 1);
    const auto hz = static_cast<std::uint16_t>(100 + n);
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
  EXPECT_TRUE(sound.speaker.speakerIsOn());
  EXPECT_EQ(sound.output.ticksLeft(), 0);

  sound.speaker.step();
  EXPECT_EQ(sound.speaker.divisor(), kDivisorOf880Hz);
  EXPECT_EQ(sound.output.ticksLeft(), 6);
  EXPECT_EQ(sound.output.waitingNotes(), 0);
  sound.speaker.step(5);
  EXPECT_EQ(sound.output.ticksLeft(), 1);
  sound.speaker.step();
  EXPECT_EQ(sound.speaker.divisor(), kSilenceDivisor);  // the gap begins on tick 6
  EXPECT_EQ(sound.speaker.runUntilStopped(), 3u);       // ticks 7, 8 and the stop on 9

  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_FALSE(sound.speaker.speakerIsOn());
  EXPECT_FALSE(sound.speaker.fastTicksOn());
  EXPECT_EQ(sound.output.ticksLeft(), 0);
  EXPECT_EQ(sound.speaker.events().back().runTick, 9u);
}

TEST(ToneOutput, StartingARunningOutputChangesNothing) {
  VirtualSound sound;
  sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  sound.output.startOutput();
  sound.speaker.step(3);
  sound.output.startOutput();
  EXPECT_EQ(countEvents(sound.speaker, Kind::StartFastTicks), 1);
  EXPECT_EQ(countEvents(sound.speaker, Kind::SpeakerOn), 1);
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
  EXPECT_FALSE(sound.speaker.speakerIsOn());
  EXPECT_FALSE(sound.speaker.fastTicksOn());
  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_EQ(sound.output.waitingNotes(), 0);
  EXPECT_EQ(sound.output.ticksLeft(), 0);

  // Only what is queued afterwards plays on the next start.
  sound.output.queueElement(ElementKind::NoteOrRest, 2, 440);
  sound.output.startOutput();
  sound.speaker.runUntilStopped();
  const auto segments = heard(sound.speaker);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], (Heard{kDivisorOf880Hz, 2}));
  EXPECT_EQ(segments[1], (Heard{2711, 3}));
}

TEST(ToneOutput, BusyIsFalseForSingleTicksAtTheEndsOfTheLastTwoRests) {
  VirtualSound sound;
  // One note with its gap, then three rests, as the letter E at tempo 45.
  sound.output.queueElement(ElementKind::NoteOrRest, 77, 880);
  sound.output.queueElement(ElementKind::ArticulationGap, 11, 0);
  for (int i = 0; i < 3; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 88, 0);
  sound.output.startOutput();
  std::vector<std::uint64_t> notBusyTicks;
  for (std::uint64_t tick = 0; sound.speaker.step() == 1; ++tick) {
    if (!sound.output.outputBusy() && sound.output.outputRunning()) notBusyTicks.push_back(tick);
  }
  EXPECT_EQ(notBusyTicks, (std::vector<std::uint64_t>{394, 526}));
  EXPECT_EQ(sound.speaker.events().back().runTick, 527u);
}

// The ticks that quietTicks calls quiet change nothing that a wait can see, and the tick
// after them changes something: each tick that does is found, none is skipped. A second
// pattern queued once the first one's wait has ended moves them on.
TEST(ToneOutput, QuietTicksEndAtEveryTickThatAWaitCanSee) {
  VirtualSound sound;
  const auto queueE = [&] {
    sound.output.queueElement(ElementKind::NoteOrRest, 77, 880);
    sound.output.queueElement(ElementKind::ArticulationGap, 11, 0);
    for (int i = 0; i < 3; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 88, 0);
  };
  queueE();
  sound.output.startOutput();
  const auto seen = [&] {
    return std::pair{sound.output.outputBusy(), sound.output.outputRunning()};
  };
  std::vector<std::uint64_t> changeTicks;
  bool queuedSecond = false;
  while (sound.output.outputRunning()) {
    const std::uint32_t quiet = sound.output.quietTicks();
    const auto before = seen();
    for (std::uint32_t i = 0; i < quiet; ++i) {
      sound.speaker.step();
      ASSERT_EQ(seen(), before) << "quiet tick " << sound.speaker.runTick() - 1 << " changed";
    }
    changeTicks.push_back(sound.speaker.runTick());
    sound.speaker.step();
    EXPECT_NE(seen(), before) << "tick " << changeTicks.back() << " changed nothing";
    if (!queuedSecond && changeTicks.back() == 394) {
      queueE();  // as the trainer does once its wait ends
      queuedSecond = true;
    }
  }
  // E at tempo 45: the wait ends at 394. Alone, the output would be busy again at 395 and
  // free at 526, and stop at 527; with the second E behind it, that E's wait ends at 921,
  // and the rest follows 527 later.
  EXPECT_EQ(changeTicks, (std::vector<std::uint64_t>{394, 921, 922, 1053, 1054}));
}

// A full queue makes its next take matter: that is when a wait for room ends.
TEST(ToneOutput, QuietTicksEndAtTheTakeThatFreesRoomInAFullQueue) {
  VirtualSound sound;
  for (int i = 0; i < 38; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  sound.output.startOutput();
  sound.speaker.step();  // takes one: 37 wait
  ASSERT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 880), QueueAnswer::Accepted);
  ASSERT_EQ(sound.output.quietTicks(), 14u);  // the 15-tick element counts down
  sound.speaker.step(14);
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 880), QueueAnswer::Full);
  sound.speaker.step();
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 880), QueueAnswer::Accepted);
}

TEST(ToneOutputWaits, WaitForRoomStartsAStoppedFullQueueAndReturnsOnceOneIsTaken) {
  VirtualSound sound;
  for (int i = 0; i < 38; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 10, 880);
  sound.output.waitForRoom();
  EXPECT_TRUE(sound.output.outputRunning());
  EXPECT_EQ(sound.speaker.ticksRun(), 1u);
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 880), QueueAnswer::Accepted);
}

TEST(ToneOutputWaits, WaitUntilStoppedReturnsOnTheStopTick) {
  VirtualSound sound;
  sound.output.queueElement(ElementKind::NoteOrRest, 20, 880);  // 30 ticks
  sound.output.startOutput();
  sound.output.waitUntilStopped();
  EXPECT_FALSE(sound.output.outputRunning());
  EXPECT_EQ(sound.speaker.ticksRun(), 31u);  // ticks 0 to 29 play, tick 30 stops
}

TEST(ToneOutputWaits, WaitForOutputOnAnIdleOutputReturnsAtOnce) {
  VirtualSound sound;
  sound.output.waitForOutput();
  sound.output.waitUntilStopped();
  sound.output.waitForRoom();
  EXPECT_EQ(sound.speaker.ticksRun(), 0u);
}

TEST(ToneOutput, ShutdownSilencesQueuedSoundAndReleasesTheDevice) {
  VirtualSound sound;
  for (int i = 0; i < 5; ++i) sound.output.queueElement(ElementKind::NoteOrRest, 100, 880);
  sound.output.startOutput();
  sound.speaker.step(10);
  sound.output.shutdownToneOutput();
  EXPECT_FALSE(sound.speaker.speakerIsOn());
  EXPECT_FALSE(sound.speaker.fastTicksOn());
  EXPECT_TRUE(sound.speaker.shutDown());
  // Without its storage the output takes nothing and waits for nothing.
  EXPECT_EQ(sound.output.queueElement(ElementKind::NoteOrRest, 10, 880), QueueAnswer::Accepted);
  EXPECT_EQ(sound.output.waitingNotes(), 0);
}

}  // namespace
}  // namespace keyclack::testing
