// The render and tick loop stepped against a fake device: where ticks fall, when speaker
// changes take effect, and how the device is kept open and closed.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/audio/speaker_engine.h"
#include "platform/audio/tick_timeline.h"
#include "tests/unit/audio/audio_test_fakes.h"

namespace keyclack::testing {
namespace {

struct Rig {
  FakeSink sink;
  FakeClock clock;
  SpeakerEngine engine{&sink, clock};
  ScriptedTicks ticks{engine, clock};

  // Steps until the device has taken `frames` more frames (the fake takes one period a step).
  void runFrames(std::int64_t frames) {
    const std::int64_t until = sink.framesTaken + frames;
    while (sink.framesTaken < until) engine.step();
  }
  std::uint64_t edge(std::uint64_t tick) const {
    return ticks.edgeSamples.front() + exactEdgeSample(tick, sink.format.rateHz);
  }
};

TEST(TickTimeline, EdgeOffsetsRoundHalfUpWithoutOverflow) {
  struct Case {
    std::uint64_t tick;
    std::uint32_t rateHz;
  };
  const Case cases[] = {{0, 48000},           {1, 48000},           {2, 48000},
                        {1193182, 48000},     {1193181, 44100},     {596591, 1},
                        {999'999'999, 96000}, {1ull << 40, 192000}, {3, 4'000'000'000u}};
  for (const Case& c : cases) {
    EXPECT_EQ(tickEdgeOffsetSamples(c.tick, c.rateHz), exactEdgeSample(c.tick, c.rateHz))
        << "tick " << c.tick << " at " << c.rateHz;
  }
}

class LongRun : public ::testing::TestWithParam<std::uint32_t> {};

// Ten minutes of ticks through the real loop: every edge on its exact sample, no drift.
TEST_P(LongRun, EveryTickOnItsExactSampleForTenMinutes) {
  Rig rig;
  rig.sink.format = {GetParam(), GetParam() / 400, GetParam() / 100};
  rig.sink.keepSamples = false;
  // A first short run leaves the device lingering, so the measured run starts mid-stream.
  rig.engine.startFastTicks(rig.ticks);
  rig.runFrames(1000);
  rig.engine.stopFastTicks();
  rig.runFrames(rig.sink.format.periodFrames * 3);
  rig.ticks.edgeSamples.clear();

  const auto startedAt = static_cast<std::uint64_t>(rig.sink.framesTaken);
  rig.engine.startFastTicks(rig.ticks);
  rig.runFrames(static_cast<std::int64_t>(GetParam()) * 600);

  const auto& edges = rig.ticks.edgeSamples;
  ASSERT_EQ(edges.front(), startedAt) << "a start from outside the tick takes effect at once";
  const std::uint64_t expectedTicks = 600ull * 1193182 / 2048;
  ASSERT_GE(edges.size(), expectedTicks);
  std::uint64_t worstError = 0;
  for (std::uint64_t k = 0; k < edges.size(); ++k) {
    const std::uint64_t want = rig.edge(k);
    worstError = std::max(worstError, edges[k] > want ? edges[k] - want : want - edges[k]);
  }
  EXPECT_EQ(worstError, 0u);
}

INSTANTIATE_TEST_SUITE_P(NegotiatedRates, LongRun, ::testing::Values(48000u, 44100u));

// Speaker calls made inside toneTick land on that tick's edge sample; a stop made there
// is the last tick.
TEST(TickLoop, SpeakerChangesTakeEffectOnTheTickEdgeSample) {
  Rig rig;
  rig.ticks.script[0] = [](SpeakerEngine& e) { e.setToneDivisor(1355); };
  rig.ticks.script[115] = [](SpeakerEngine& e) { e.setToneDivisor(kSilenceDivisor); };
  rig.ticks.script[131] = [](SpeakerEngine& e) { e.setToneDivisor(1355); };
  rig.ticks.script[200] = [](SpeakerEngine& e) { e.speakerOff(); };
  rig.ticks.script[210] = [](SpeakerEngine& e) { e.stopFastTicks(); };
  rig.engine.startFastTicks(rig.ticks);
  rig.engine.speakerOn();
  rig.runFrames(48000);

  ASSERT_EQ(rig.ticks.edgeSamples.size(), 211u);
  const auto& s = rig.sink.samples;
  const auto allZero = [&](std::uint64_t from, std::uint64_t to) {
    return std::all_of(s.begin() + from, s.begin() + to, [](std::int16_t v) { return v == 0; });
  };
  const std::uint64_t toneOn = rig.edge(0), gap = rig.edge(115), again = rig.edge(131);
  const std::uint64_t off = rig.edge(200);
  EXPECT_TRUE(allZero(0, toneOn));
  EXPECT_GT(s[toneOn], 0) << "a tone starts at phase 0 on its edge sample";
  EXPECT_GT(s[toneOn + 1], s[toneOn]);
  EXPECT_NE(s[gap - 1], 0);
  EXPECT_TRUE(allZero(gap, again)) << "silence divisor renders exact silence";
  EXPECT_GT(s[again], 0);
  EXPECT_NE(s[off - 1], 0);
  EXPECT_TRUE(allZero(off, s.size()));
}

// A wait released inside a tick ends the batch at the next edge: the trainer thread gets
// real time before that tick runs, and the time line stays exact across the hold.
TEST(TickLoop, ReleasedWaitHoldsTheNextTickThenKeepsTheTimeLine) {
  Rig rig;
  rig.ticks.script[3] = [](SpeakerEngine& e) { e.waiterReleased(); };
  rig.engine.startFastTicks(rig.ticks);
  EngineWait wait = EngineWait::Nothing;
  while (rig.ticks.edgeSamples.size() < 4 && wait != EngineWait::Hold) wait = rig.engine.step();
  ASSERT_EQ(wait, EngineWait::Hold);
  EXPECT_EQ(rig.ticks.edgeSamples.size(), 4u) << "tick 4 waits for the next step";
  EXPECT_EQ(static_cast<std::uint64_t>(rig.sink.framesTaken), rig.edge(4));

  rig.runFrames(4800);
  ASSERT_GT(rig.ticks.edgeSamples.size(), 50u);
  for (std::uint64_t k = 0; k < rig.ticks.edgeSamples.size(); ++k) {
    EXPECT_EQ(rig.ticks.edgeSamples[k], rig.edge(k)) << "tick " << k;
  }
}

TEST(TickLoop, SpeakerOnWithoutADivisorIsSilent) {
  Rig rig;
  rig.engine.setToneDivisor(1355);  // left from an earlier run
  rig.engine.speakerOn();
  rig.engine.startFastTicks(rig.ticks);
  rig.runFrames(4800);
  EXPECT_FALSE(rig.ticks.edgeSamples.empty());
  EXPECT_TRUE(std::all_of(rig.sink.samples.begin(), rig.sink.samples.end(),
                          [](std::int16_t v) { return v == 0; }));
}

TEST(DeviceLife, LingersAfterTheTicksThenClosesAndSleeps) {
  Rig rig;
  EXPECT_EQ(rig.engine.step(), EngineWait::UntilWoken) << "idle: no device opened for nothing";
  EXPECT_EQ(rig.sink.openAttempts, 0);

  rig.engine.startFastTicks(rig.ticks);
  rig.runFrames(4800);
  rig.engine.stopFastTicks();
  rig.runFrames(48000);  // one second: still open
  EXPECT_TRUE(rig.engine.counters().deviceLive);

  // A run that starts while the device lingers uses it as it is.
  rig.engine.startFastTicks(rig.ticks);
  rig.runFrames(4800);
  rig.engine.stopFastTicks();
  EXPECT_EQ(rig.sink.opens, 1);
  const std::int64_t stoppedAt = rig.sink.framesTaken;

  int steps = 0;
  while (rig.engine.step() != EngineWait::UntilWoken && ++steps < 100000) {
  }
  EXPECT_FALSE(rig.engine.counters().deviceLive);
  EXPECT_EQ(rig.sink.closes, 1);
  const double lingeredSeconds = (rig.sink.framesTaken - stoppedAt) / 48000.0;
  EXPECT_GT(lingeredSeconds, 1.0);
  EXPECT_LT(lingeredSeconds, 2.0);
  EXPECT_EQ(rig.engine.step(), EngineWait::UntilWoken);
}

TEST(DeviceLife, UnderrunIsCountedAndTheStreamGoesOn) {
  Rig rig;
  rig.sink.underrunAtFrames = 2400;
  rig.engine.startFastTicks(rig.ticks);
  rig.runFrames(9600);
  const AudioCounters counters = rig.engine.counters();
  EXPECT_EQ(counters.underruns, 1u);
  EXPECT_EQ(counters.deviceFailures, 0u);
  EXPECT_TRUE(counters.deviceLive);
  EXPECT_EQ(rig.ticks.edgeSamples.size(), counters.ticks);
  EXPECT_EQ(rig.ticks.edgeSamples.back(), rig.edge(counters.ticks - 1));
}

}  // namespace
}  // namespace keyclack::testing
