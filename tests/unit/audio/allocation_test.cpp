// Nothing allocates while the speaker sounds, on a device or silently.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/unit/allocation_counter.h"
#include "tests/unit/audio/audio_test_fakes.h"

namespace keyclack::testing {
namespace {

class Allocation : public ::testing::TestWithParam<bool> {};

// Two letters back to back through the real tone output: the device opens and lingers, or
// the clock paces the ticks; the probe shows that the counter sees an allocation at all.
TEST_P(Allocation, NoneWhileTheEngineSounds) {
  const bool onDevice = GetParam();
  FakeSink sink;
  sink.keepSamples = false;
  FakeClock clock;
  SpeakerEngine engine(onDevice ? &sink : nullptr, clock);
  EngineSpeaker speaker(engine);
  ToneOutput output(speaker);
  output.initToneOutput();

  const long seenByProbe = startCountingAllocations();
  queueLetterE(output);
  output.startOutput();
  bool queuedSecond = false;
  for (int steps = 0; steps < 100'000 && engine.counters().ticks < 900; ++steps) {
    // As the trainer does once the first letter's wait has ended, before its last rest.
    if (!queuedSecond && engine.counters().ticks >= 395) {
      queueLetterE(output);
      queuedSecond = true;
    }
    const EngineWait wait = engine.step();
    clock.ns =
        wait == EngineWait::UntilDue ? std::max(clock.ns, engine.wakeAtNs()) : clock.ns + 1'000'000;
  }
  const long allocated = stopCountingAllocations();

  EXPECT_EQ(seenByProbe, 1);
  EXPECT_EQ(allocated, 0);
  EXPECT_GE(engine.counters().ticks, 900u);
  EXPECT_EQ(engine.counters().deviceOpens, onDevice ? 1u : 0u);
  output.shutdownToneOutput();
}

INSTANTIATE_TEST_SUITE_P(Speaker, Allocation, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OnADevice" : "Silently"; });

}  // namespace
}  // namespace keyclack::testing
