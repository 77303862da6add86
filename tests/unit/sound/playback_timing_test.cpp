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

// A speaker that notes how many notes were waiting when the fast ticks were switched on.
class StartProbe final : public SpeakerDevice {
 public:
  explicit StartProbe(VirtualSpeaker& inner) : inner_(inner) {}
  void watch(const ToneOutput& output) { output_ = &output; }
  int notesAtStart = -1;

  void startFastTicks(ToneTickHandler& handler) override {
    notesAtStart = output_->waitingNotes();
    inner_.startFastTicks(handler);
  }
  void stopFastTicks() override { inner_.stopFastTicks(); }
  void speakerOn() override { inner_.speakerOn(); }
  void speakerOff() override { inner_.speakerOff(); }
  void setToneDivisor(std::uint16_t divisor) override { inner_.setToneDivisor(divisor); }
  void awaitTick(std::unique_lock<std::mutex>& lock, std::condition_variable& ticked) override {
    inner_.awaitTick(lock, ticked);
  }
  void waiterReleased() override { inner_.waiterReleased(); }

 private:
  VirtualSpeaker& inner_;
  const ToneOutput* output_ = nullptr;
};

TEST(ForegroundPlay, LetterEReturnsAtTheLastTickOfItsNextToLastRest) {
  VirtualSpeaker speaker;
  StartProbe probe(speaker);
  ToneOutput output(probe);
  probe.watch(output);
  output.initToneOutput();
  TonePlayer player(output);
  player.playPattern("T45");

  player.playPattern("O3 L24 A P24 P24 P24");
  EXPECT_EQ(probe.notesAtStart, 4);  // queued whole, then started
  EXPECT_EQ(lastRunTick(speaker), 394);
  EXPECT_TRUE(output.outputRunning());
  // The speaker is told on the releasing tick, so a batching tick source can hold the next.
  EXPECT_EQ(speaker.releases(), (std::vector<std::uint64_t>{394}));

  speaker.runUntilStopped();
  EXPECT_EQ(lastEventOf(speaker, Kind::StopFastTicks)->runTick, 527u);
  EXPECT_FALSE(speaker.speakerIsOn());
  EXPECT_FALSE(output.outputRunning());
  std::vector<std::uint64_t> starts;
  for (const auto& s : speaker.segments()) starts.push_back(s.startTick - speaker.runStartTick());
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 115, 131, 263, 395}));
  EXPECT_EQ(heard(speaker).front(), (Heard{kDivisorOf880Hz, 115}));
}

TEST(ForegroundPlay, ASingleNoteReturnsBeforeItsFirstTickAndThenSoundsWhole) {
  VirtualSound sound;
  sound.player.playPattern("T45");
  sound.player.playPattern("O3 L8 A");
  EXPECT_EQ(sound.speaker.ticksRun(), 0u);
  EXPECT_TRUE(sound.output.outputRunning());
  sound.speaker.runUntilStopped();
  EXPECT_EQ(heard(sound.speaker),
            (std::vector<Heard>{{kDivisorOf880Hz, 348}, {kSilenceDivisor, 49}}));
  EXPECT_EQ(lastEventOf(sound.speaker, Kind::StopFastTicks)->runTick, 397u);
}

TEST(ForegroundPlay, PatternsThatQueueNothingStartNothingAndReturnAtOnce) {
  VirtualSound sound;
  sound.player.playPattern("T45");
  sound.player.playPattern("");
  sound.player.playPattern(" ");
  EXPECT_TRUE(sound.speaker.events().empty());
  // The tempo took effect all the same: a quarter note at 45 is 533 units, 466 of them sound.
  sound.player.playPattern("A");
  sound.speaker.runUntilStopped();
  EXPECT_EQ(heard(sound.speaker).front(), (Heard{677, 699}));
}

TEST(ForegroundPlay, TwentyNotesStartWhenTheQueueFirstFillsAndLoseNothing) {
  VirtualSpeaker speaker;
  StartProbe probe(speaker);
  ToneOutput output(probe);
  probe.watch(output);
  output.initToneOutput();
  TonePlayer player(output);
  std::string pattern = "T45 O3 L24";
  for (int i = 0; i < 20; ++i) pattern += " A";

  player.playPattern(pattern);
  EXPECT_EQ(probe.notesAtStart, 19);  // 38 elements: the queue was full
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

TEST(ForegroundPlay, APatternQueuedBeforeTheLastRestEndsFollowsWithoutABreak) {
  VirtualSound sound;
  sound.player.playPattern("T45");
  sound.player.playPattern("O3 L24 A P24 P24 P24");
  sound.player.playPattern("O3 L8 A P24 P24 P24");
  sound.speaker.runUntilStopped();
  const auto tones = sound.speaker.tones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[1].startTick - tones[0].startTick, 527u);
  EXPECT_EQ(tones[1].lengthTicks, 348u);
  int starts = 0;
  for (const auto& e : sound.speaker.events()) starts += e.kind == Kind::StartFastTicks;
  EXPECT_EQ(starts, 1);
}

TEST(ForegroundPlay, APatternQueuedAfterTheOutputStoppedStartsAfresh) {
  VirtualSound sound;
  sound.player.playPattern("T45");
  sound.player.playPattern("O3 L24 A P24");
  EXPECT_EQ(lastRunTick(sound.speaker), 114);
  sound.speaker.runUntilStopped();
  sound.player.playPattern("O3 L24 A P24");
  EXPECT_EQ(lastRunTick(sound.speaker), 114);  // counted from a new run's tick 0
  sound.speaker.runUntilStopped();
  const auto tones = sound.speaker.tones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[1].startTick - tones[0].startTick, 264u);  // 131 + 132 ticks, then the stop tick
}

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
