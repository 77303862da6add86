// The page's speaker on a frame line the test moves: where runs begin, when extending them
// is refused, and the trainer's clock and waits read off the frames; then the whole sound
// path (player, tone output, speaker) on it.
#include "platform/web/page_speaker.h"

#include <gtest/gtest.h>

#include <vector>

#include "sound/tone_output.h"
#include "sound/tone_player.h"
#include "trainer/morse_table.h"

namespace keyclack {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kMargin = 700;
// The worklet renders in blocks: the audio clock moves on by whole blocks.
constexpr std::uint64_t kBlock = 128;
constexpr std::uint16_t kToneDivisor = 1355;

class SteppedLink final : public AudioLink {
 public:
  struct Run {
    std::uint64_t startFrame;
    std::uint64_t endFrame;
    std::vector<ToneSegment> segments;
    bool ended = false;
  };

  std::uint32_t rateHz() override { return kRate; }
  std::uint64_t framesNow() override { return frames; }
  std::uint64_t marginFrames() override { return kMargin; }
  void beginRun(std::uint64_t startFrame, std::uint64_t endFrame,
                std::span<const ToneSegment> segments) override {
    runs.push_back({startFrame, endFrame, {segments.begin(), segments.end()}});
  }
  void extendRun(const ToneSegment& segment, std::uint64_t endFrame) override {
    runs.back().segments.push_back(segment);
    runs.back().endFrame = endFrame;
  }
  void endRun() override {
    if (!runs.empty()) runs.back().ended = true;
  }
  // A sleep wakes after the next block, never past the frame asked for by more than one.
  void sleepUntilFrame(std::uint64_t frame) override {
    ++sleeps;
    if (frame > frames) frames += kBlock;
  }

  std::uint64_t frames = 10'000;
  std::vector<Run> runs;
  int sleeps = 0;
};

std::uint64_t edge(std::uint64_t tick) { return tickEdgeOffsetSamples(tick, kRate); }

TEST(PageSpeaker, ARunStartsTheMarginAheadAndTheClockCountsItsTicksOnTheFrames) {
  SteppedLink link;
  PageSpeaker speaker(link);
  const std::vector<ToneSegment> schedule{{0, 114, kToneDivisor}, {115, 130, kSilenceDivisor}};
  speaker.speakerOn(schedule);
  ASSERT_EQ(link.runs.size(), 1u);
  const std::uint64_t start = 10'000 + kMargin;
  EXPECT_EQ(link.runs[0].startFrame, start);
  EXPECT_EQ(link.runs[0].endFrame, start + edge(131));
  EXPECT_EQ(link.runs[0].segments, schedule);

  // Tick k has fallen once the frame of its edge has been rendered.
  struct Case {
    std::uint64_t frames;
    std::uint64_t ticks;
  };
  for (const Case& c : {Case{start - 1, 0}, Case{start, 0}, Case{start + 1, 1},
                        Case{start + edge(100), 100}, Case{start + edge(100) + 1, 101}}) {
    link.frames = c.frames;
    EXPECT_EQ(speaker.ticksElapsed(), c.ticks) << "at frame " << c.frames;
  }
}

TEST(PageSpeaker, AWaitSleepsUntilTheTicksEdgeHasBeenRenderedAndNoLonger) {
  SteppedLink link;
  PageSpeaker speaker(link);
  speaker.speakerOn(std::vector<ToneSegment>{{0, 999, kToneDivisor}});
  const std::uint64_t start = link.runs[0].startFrame;
  for (const std::uint64_t tick : {0u, 1u, 394u, 999u}) {
    speaker.awaitTick(tick);
    EXPECT_GT(link.frames, start + edge(tick));
    EXPECT_LE(link.frames, start + edge(tick) + kBlock);
    EXPECT_GT(speaker.ticksElapsed(), tick);
  }
  // A tick that has fallen already costs no sleep.
  const int sleeps = link.sleeps;
  speaker.awaitTick(500);
  EXPECT_EQ(link.sleeps, sleeps);
}

TEST(PageSpeaker, ExtendingIsRefusedOnceTheClockIsWithinTheMarginOfTheRunsEnd) {
  SteppedLink link;
  PageSpeaker speaker(link);
  speaker.speakerOn(std::vector<ToneSegment>{{0, 99, kToneDivisor}});
  const std::uint64_t end = link.runs[0].endFrame;
  link.frames = end - kMargin - 1;
  EXPECT_TRUE(speaker.extendRun({100, 199, kSilenceDivisor}));
  const std::uint64_t newEnd = link.runs[0].endFrame;
  EXPECT_EQ(newEnd, link.runs[0].startFrame + edge(200));

  link.frames = newEnd - kMargin;
  EXPECT_FALSE(speaker.extendRun({200, 299, kToneDivisor}));
  EXPECT_FALSE(speaker.extendRun({200, 299, kToneDivisor}));  // the run is over for good
  EXPECT_EQ(link.runs[0].segments.size(), 2u);
  EXPECT_FALSE(link.runs[0].ended);  // what it was told still plays to its end

  // The next run starts after that end, not the margin from now, which lies before it.
  speaker.speakerOn(std::vector<ToneSegment>{{0, 9, kToneDivisor}});
  EXPECT_EQ(link.runs[1].startFrame, newEnd);
}

TEST(PageSpeaker, SpeakerOffDropsTheRunAndTheNextStartsTheMarginFromNow) {
  SteppedLink link;
  PageSpeaker speaker(link);
  speaker.speakerOn(std::vector<ToneSegment>{{0, 9999, kToneDivisor}});
  link.frames += 5'000;
  speaker.speakerOff();
  EXPECT_TRUE(link.runs[0].ended);
  EXPECT_FALSE(speaker.extendRun({10000, 10010, kToneDivisor}));
  speaker.speakerOn(std::vector<ToneSegment>{{0, 9, kToneDivisor}});
  EXPECT_EQ(link.runs[1].startFrame, link.frames + kMargin);
}

// The sound path on the page's speaker: "E" at tempo 45 returns on its tick 394 and the
// schedule handed to the worklet is the letter's, element by element.
TEST(PageSpeaker, APatternsForegroundCallReturnsOnItsTickAndItsScheduleReachesTheLink) {
  SteppedLink link;
  PageSpeaker speaker(link);
  ToneOutput output(speaker, speaker);
  TonePlayer player(output);
  output.initToneOutput();
  output.stopOutput();
  player.resetToneSettings();
  player.playPattern("T45");
  player.playPattern(*patternOfCharacter('E'));

  ASSERT_EQ(link.runs.size(), 1u);
  const auto& run = link.runs[0];
  const std::vector<ToneSegment> expected{{0, 114, kToneDivisor},
                                          {115, 130, kSilenceDivisor},
                                          {131, 262, kSilenceDivisor},
                                          {263, 394, kSilenceDivisor},
                                          {395, 526, kSilenceDivisor}};
  EXPECT_EQ(run.segments, expected);
  EXPECT_EQ(run.endFrame, run.startFrame + edge(527));
  EXPECT_GT(link.frames, run.startFrame + edge(394));
  EXPECT_LE(link.frames, run.startFrame + edge(394) + kBlock);

  // The next character, queued now, follows on the same run with no gap.
  player.playPattern(*patternOfCharacter('E'));
  ASSERT_EQ(link.runs.size(), 1u);
  EXPECT_EQ(run.segments[5], (ToneSegment{527, 641, kToneDivisor}));
  output.shutdownToneOutput();
}

}  // namespace
}  // namespace keyclack
