// Losing the device: the silent speaker takes over on the same tick time line.
#include <gtest/gtest.h>

#include "platform/audio/speaker_engine.h"
#include "tests/unit/audio/audio_test_fakes.h"

namespace keyclack::testing {
namespace {

constexpr std::int64_t kMs = 1'000'000;
// How far apart the tests step the silent speaker's clock.
constexpr std::int64_t kStepMs = 10;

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
