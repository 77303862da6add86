// Losing the device: the silent speaker takes over on the same tick time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/audio/speaker_engine.h"
#include "tests/unit/audio/audio_test_fakes.h"

namespace keyclack::testing {
namespace {

constexpr std::int64_t kMs = 1'000'000;
// How far apart the tests step the silent speaker's clock.
constexpr std::int64_t kStepMs = 10;
// Tick edges fall on whole samples of the silent speaker's time line.
constexpr std::int64_t kSampleNs = 1'000'000'000 / SpeakerEngine::kSilentRateHz + 1;

struct Rig {
  FakeSink sink;
  FakeClock clock;
  SpeakerEngine engine{&sink, clock};
  ScriptedTicks ticks{engine, clock};

  // The fake device takes a period at once; let the clock follow it, as a real one would.
  void stepWithClock() {
    const std::int64_t before = sink.framesTaken;
    engine.step();
    clock.ns += (sink.framesTaken - before) * 1'000'000'000 / sink.format.rateHz;
  }
  // Silent steps, kStepMs of clock time apart.
  void silentFor(std::int64_t ms) {
    for (std::int64_t t = 0; t < ms; t += kStepMs) {
      clock.ns += kStepMs * kMs;
      engine.step();
    }
  }
  std::int64_t idealNs(std::size_t tick) const {
    return ticks.tickNs.front() + static_cast<std::int64_t>(tick) * 2048 * 1'000'000'000 / 1193182;
  }
};

TEST(Failover, DeviceDyingMidRunKeepsTheTickCountAndTimes) {
  Rig rig;
  rig.sink.failAfterFrames = 48000;  // one second in
  rig.engine.startFastTicks(rig.ticks);
  while (rig.engine.counters().deviceFailures == 0) rig.stepWithClock();
  const std::size_t ticksOnDevice = rig.ticks.tickNs.size();
  EXPECT_FALSE(rig.engine.counters().deviceLive);
  EXPECT_EQ(rig.sink.closes, 1);

  // A hung device is noticed only after its timeout; the ticks it held up come at once.
  rig.clock.ns += SpeakerEngine::kDeviceTimeoutMs * kMs;
  rig.silentFor(2000);

  const auto& at = rig.ticks.tickNs;
  ASSERT_GT(at.size(), ticksOnDevice + 1000);
  // Three seconds of clock since the first tick hold this many ticks, give or take a batch.
  const std::int64_t elapsed = rig.clock.ns - at.front();
  const auto due = static_cast<std::size_t>(elapsed * 1193182 / 2048 / 1'000'000'000);
  EXPECT_NEAR(static_cast<double>(at.size()), static_cast<double>(due), 4.0);
  for (std::size_t k = ticksOnDevice + 200; k < at.size(); ++k) {
    ASSERT_GE(at[k], rig.idealNs(k) - kMs) << "tick " << k << " early";
    ASSERT_LE(at[k], rig.idealNs(k) + (kStepMs + 1) * kMs) << "tick " << k;
  }
  EXPECT_EQ(rig.sink.openAttempts, 1) << "no new open in the middle of a run";
}

TEST(Failover, NoDeviceAtStartTicksOnTheClockAndRetriesLaterRunsSparingly) {
  Rig rig;
  rig.sink.openAnswer = OpenResult::Refused;
  rig.engine.startFastTicks(rig.ticks);
  rig.engine.step();  // the open is refused: silent from now
  rig.silentFor(1000);
  EXPECT_NEAR(static_cast<double>(rig.ticks.tickNs.size()), 1193182.0 / 2048, 4.0);
  EXPECT_EQ(rig.engine.counters().deviceFailures, 1u);

  rig.engine.stopFastTicks();
  rig.engine.step();
  EXPECT_EQ(rig.engine.step(), EngineWait::UntilWoken) << "no wake-ups while idle";

  // Soon after a failure a new run does not try the device again.
  rig.engine.startFastTicks(rig.ticks);
  rig.engine.step();
  rig.silentFor(100);
  EXPECT_EQ(rig.sink.openAttempts, 1);
  rig.engine.stopFastTicks();
  rig.silentFor(10);

  // Later it does, and a device that is back is used.
  rig.sink.openAnswer = OpenResult::Opened;
  rig.clock.ns += SpeakerEngine::kRetryAfterFailureMs * kMs;
  rig.engine.startFastTicks(rig.ticks);
  rig.engine.step();
  EXPECT_EQ(rig.sink.openAttempts, 2);
  EXPECT_TRUE(rig.engine.counters().deviceLive);
}

// A frozen server holds the opening up until its time limit; the run still starts where it
// was asked for: the ticks due by then run at once, and the later ones on their time.
TEST(Failover, AnOpenThatGetsNoAnswerLeavesTheRunWhereItWasAskedFor) {
  Rig rig;
  constexpr std::int64_t kOpenMs = 150;
  rig.sink.openAnswer = OpenResult::NoAnswer;
  rig.sink.onOpen = [&] { rig.clock.ns += kOpenMs * kMs; };
  const std::int64_t askedAt = rig.clock.ns;
  rig.engine.startFastTicks(rig.ticks);
  rig.engine.step();  // the open, given up on
  rig.engine.step();  // the ticks that fell due meanwhile
  const auto dueBy = [&](std::int64_t ns) {
    return static_cast<std::size_t>((ns - askedAt) * 1193182 / 2048 / 1'000'000'000) + 1;
  };
  EXPECT_EQ(rig.ticks.tickNs.size(), dueBy(rig.clock.ns));
  rig.silentFor(500);

  const auto& at = rig.ticks.tickNs;
  EXPECT_EQ(at.size(), dueBy(rig.clock.ns));
  for (std::size_t k = dueBy(askedAt + kOpenMs * kMs); k < at.size(); ++k) {
    const std::int64_t ideal =
        askedAt + static_cast<std::int64_t>(k) * 2048 * 1'000'000'000 / 1193182;
    ASSERT_GE(at[k], ideal - kSampleNs) << "tick " << k << " early";
    ASSERT_LE(at[k], ideal + (kStepMs + 1) * kMs) << "tick " << k << " late";
  }
}

// With nothing heard, the speaker wakes for the ticks that a wait can see, each at its own
// time, and runs the ticks between them in those wakes' batches.
TEST(SilentSpeaker, WakesOnlyForTicksThatCanEndAWaitAndKeepsThemOnTime) {
  FakeClock clock;
  SpeakerEngine engine(nullptr, clock);
  EngineSpeaker speaker(engine);
  ToneOutput output(speaker);
  output.initToneOutput();
  queueLetterE(output);
  const std::int64_t askedAt = clock.ns;
  output.startOutput();

  // The monotonic time of tick k's edge, worked out on its own.
  const auto dueNs = [&](std::uint64_t tick) {
    const std::uint64_t sample = exactEdgeSample(tick, SpeakerEngine::kSilentRateHz);
    return askedAt +
           static_cast<std::int64_t>((sample * 1'000'000'000 + SpeakerEngine::kSilentRateHz - 1) /
                                     SpeakerEngine::kSilentRateHz);
  };
  std::vector<std::int64_t> wakes;
  std::int64_t notBusyAt = -1;
  std::int64_t stoppedAt = -1;
  for (int steps = 0; steps < 10'000 && stoppedAt < 0; ++steps) {
    const EngineWait wait = engine.step();
    if (notBusyAt < 0 && !output.outputBusy()) notBusyAt = clock.ns;
    if (!output.outputRunning()) stoppedAt = clock.ns;
    if (wait == EngineWait::UntilDue) {
      clock.ns = std::max(clock.ns, engine.wakeAtNs());
      wakes.push_back(clock.ns);
    }
  }
  EXPECT_EQ(notBusyAt, dueNs(394)) << "the foreground wait of E ends on tick 394";
  EXPECT_EQ(stoppedAt, dueNs(527)) << "and the output stops on tick 527";
  EXPECT_EQ(engine.counters().ticks, 528u);
  // One wake for each tick after which outputBusy differs, and for the stop: 394, 395, 526
  // and 527, instead of one per tick.
  EXPECT_EQ(wakes.size(), 4u);
  output.shutdownToneOutput();
}

TEST(SilentSpeaker, RunsOnlyTheTicksThatAreDue) {
  FakeClock clock;
  SpeakerEngine engine(nullptr, clock);
  ScriptedTicks ticks(engine, clock);
  engine.startFastTicks(ticks);
  EXPECT_EQ(engine.step(), EngineWait::Nothing);
  EXPECT_EQ(engine.step(), EngineWait::UntilDue);
  EXPECT_EQ(ticks.tickNs.size(), 1u) << "the first tick falls at once";
  clock.ns += 5 * kMs;  // 5 ms hold ticks 1 and 2 (edges at 1.72 and 3.43 ms), not 3
  engine.step();
  EXPECT_EQ(ticks.tickNs.size(), 3u);
  ticks.script[3] = [](SpeakerEngine& e) { e.stopFastTicks(); };
  clock.ns += 100 * kMs;
  engine.step();
  EXPECT_EQ(ticks.tickNs.size(), 4u) << "a stop inside the tick is the last one";
  EXPECT_EQ(engine.step(), EngineWait::UntilWoken);
  EXPECT_EQ(engine.counters().deviceFailures, 0u);
}

}  // namespace
}  // namespace keyclack::testing
