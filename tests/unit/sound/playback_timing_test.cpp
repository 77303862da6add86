// When a foreground playPattern returns, and what the speaker does tick by tick.
#include <gtest/gtest.h>

#include <string>

#include "sound/tone_player.h"
#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/sound/sound_test_support.h"

namespace keyclack::testing {
namespace {

using Kind = VirtualSpeaker::EventKind;

// The number of the last tick that ran, counted within the current run.
std::int64_t lastRunTick(const VirtualSpeaker& speaker) {
  return static_cast<std::int64_t>(speaker.runTick()) - 1;
}

const VirtualSpeaker::Event* lastEventOf(const VirtualSpeaker& speaker, Kind kind) {
  const VirtualSpeaker::Event* found = nullptr;
  for (const auto& e : speaker.events()) {
    if (e.kind == kind) found = &e;
  }
  return found;
}

// A speaker that notes how many segments it was given when a run began.
class StartProbe final : public SpeakerDevice {
 public:
  void speakerOn(std::span<const ToneSegment> schedule) override {
    segmentsAtStart = static_cast<int>(schedule.size());
    inner.speakerOn(schedule);
  }
  void speakerOff() override { inner.speakerOff(); }
  bool extendRun(const ToneSegment& segment) override { return inner.extendRun(segment); }

  VirtualSpeaker inner;
  int segmentsAtStart = -1;
};

class ForegroundPlay : public ::testing::Test {
 protected:
  ForegroundPlay() {
    output.initToneOutput();
    player.playPattern("T45");
  }
  VirtualSpeaker& speaker = probe.inner;
  StartProbe probe;
  ToneOutput output{probe, probe.inner};
  TonePlayer player{output};
};

TEST_F(ForegroundPlay, LetterEReturnsAtTheLastTickOfItsNextToLastRest) {
  player.playPattern("O3 L24 A P24 P24 P24");
  EXPECT_EQ(probe.segmentsAtStart, 5);  // queued whole, then started
  EXPECT_EQ(lastRunTick(speaker), 394);
  EXPECT_TRUE(output.outputRunning());
  EXPECT_EQ(speaker.awaited(), (std::vector<std::uint64_t>{394}));

  speaker.runUntilStopped();
  EXPECT_EQ(lastEventOf(speaker, Kind::Off)->runTick, 527u);
  EXPECT_FALSE(output.outputRunning());
  std::vector<std::uint64_t> starts;
  for (const auto& s : speaker.segments()) starts.push_back(s.startTick - speaker.runStartTick());
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 115, 131, 263, 395}));
  EXPECT_EQ(heard(speaker).front(), (Heard{kDivisorOf880Hz, 115}));
}

TEST_F(ForegroundPlay, ASingleNoteReturnsBeforeItsFirstTickAndThenSoundsWhole) {
  player.playPattern("O3 L8 A");
  EXPECT_EQ(speaker.ticksRun(), 0u);
  EXPECT_TRUE(output.outputRunning());
  speaker.runUntilStopped();
  EXPECT_EQ(heard(speaker), (std::vector<Heard>{{kDivisorOf880Hz, 348}, {kSilenceDivisor, 49}}));
  EXPECT_EQ(lastEventOf(speaker, Kind::Off)->runTick, 397u);
}

TEST_F(ForegroundPlay, PatternsThatQueueNothingStartNothingAndReturnAtOnce) {
  player.playPattern("");
  player.playPattern(" ");
  EXPECT_TRUE(speaker.events().empty());
  // The tempo took effect all the same: a quarter note at 45 is 533 units, 466 of them sound.
  player.playPattern("A");
  speaker.runUntilStopped();
  EXPECT_EQ(heard(speaker).front(), (Heard{677, 699}));
}

TEST_F(ForegroundPlay, TwentyNotesStartWhenTheQueueFirstFillsAndLoseNothing) {
  std::string pattern = "O3 L24";
  for (int i = 0; i < 20; ++i) pattern += " A";
  player.playPattern(pattern);
  EXPECT_EQ(probe.segmentsAtStart, 38);  // the queue was full
  // It returns on the last tick of note 19, with only note 20 still waiting.
  EXPECT_EQ(lastRunTick(speaker), 18 * 131 + 114);
  EXPECT_EQ(output.waitingNotes(), 1);

  speaker.runUntilStopped();
  std::vector<Heard> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back({kDivisorOf880Hz, 115});
    expected.push_back({kSilenceDivisor, 16});
  }
  EXPECT_EQ(heard(speaker), expected);
}

// A pattern queued while the last rest of the one before still plays follows it without a
// break; one queued after the output stopped starts a run of its own.
struct FollowCase {
  const char* name;
  bool waitForTheStop;
  std::uint64_t startsApart;  // ticks between the two tones
  int runs;
};

class OneAfterAnother : public ForegroundPlay, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(OneAfterAnother, ThePauseIsTheRestsOrGrowsByTheDelay) {
  const FollowCase& c = GetParam();
  player.playPattern("O3 L24 A P24 P24 P24");
  if (c.waitForTheStop) speaker.runUntilStopped();
  player.playPattern("O3 L8 A P24 P24 P24");
  speaker.runUntilStopped();
  const auto tones = speaker.tones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[1].startTick - tones[0].startTick, c.startsApart);
  EXPECT_EQ(tones[1].lengthTicks, 348u);
  int starts = 0;
  for (const auto& e : speaker.events()) starts += e.kind == Kind::On;
  EXPECT_EQ(starts, c.runs);
}

INSTANTIATE_TEST_SUITE_P(TonePlayer, OneAfterAnother,
                         ::testing::Values(FollowCase{"InTheLastRest", false, 527, 1},
                                           // 527 ticks, then the stop tick
                                           FollowCase{"AfterTheStop", true, 528, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RealisedCase {
  std::string tempo;
  std::uint64_t dotTicks, dotGapTicks, dashTicks, dashGapTicks, restTicks;
};

class RealisedDurations : public ::testing::TestWithParam<RealisedCase> {};

TEST_P(RealisedDurations, OfTheTrainersElements) {
  const RealisedCase& c = GetParam();
  VirtualSound sound;
  sound.player.playPattern(c.tempo);
  sound.player.playPattern("O3 L24 A P24 L8 A P24");
  sound.speaker.runUntilStopped();
  EXPECT_EQ(heard(sound.speaker), (std::vector<Heard>{{kDivisorOf880Hz, c.dotTicks},
                                                      {kSilenceDivisor, c.dotGapTicks},
                                                      {kSilenceDivisor, c.restTicks},
                                                      {kDivisorOf880Hz, c.dashTicks},
                                                      {kSilenceDivisor, c.dashGapTicks},
                                                      {kSilenceDivisor, c.restTicks}}));
}

INSTANTIATE_TEST_SUITE_P(TonePlayer, RealisedDurations,
                         ::testing::Values(RealisedCase{"T45", 115, 16, 348, 49, 132},
                                           RealisedCase{"T120", 42, 6, 130, 18, 49},
                                           RealisedCase{"T180", 28, 3, 85, 12, 33}));

}  // namespace
}  // namespace keyclack::testing
