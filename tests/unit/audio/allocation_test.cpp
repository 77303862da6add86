// Nothing allocates while the speaker sounds, on a device or silently.
#include <gtest/gtest.h>

#include "tests/unit/allocation_counter.h"
#include "tests/unit/audio/audio_test_fakes.h"

namespace keyclack::testing {
namespace {

class Allocation : public ::testing::TestWithParam<bool> {};

// Two letters back to back through the real tone output, the second queued as the first's
// wait ends: the device opens, is written ahead and lingers, or the clock alone keeps the
// time line. The probe shows that the counter sees an allocation at all.
TEST_P(Allocation, NoneWhileTheEngineSounds) {
  const bool onDevice = GetParam();
  SoundRig rig;
  rig.sink().keepTape = false;
  if (!onDevice) rig.sink().answer = SinkState::Refused;
  ToneEdges heard;
  heard.onsets.reserve(8);
  heard.ends.reserve(8);
  rig.sink().onHeard = [&](std::uint64_t frame, std::int16_t sample) { heard.feed(frame, sample); };
  rig.player.playPattern("T45");

  const long seenByProbe = startCountingAllocations();
  queueLetterE(rig.output);
  rig.output.startOutput();
  rig.output.waitForOutput();
  const std::uint64_t fallenAtReturn = rig.speaker.ticksElapsed();
  queueLetterE(rig.output);
  rig.output.waitUntilStopped();
  rig.pass(500'000'000);
  const long allocated = stopCountingAllocations();

  EXPECT_EQ(seenByProbe, 1);
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(fallenAtReturn, 395u);
  EXPECT_EQ(heard.onsets.size(), onDevice ? 2u : 0u);
  EXPECT_EQ(rig.engine.counters().deviceOpens, onDevice ? 1u : 0u);
  rig.output.shutdownToneOutput();
}

INSTANTIATE_TEST_SUITE_P(Speaker, Allocation, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OnADevice" : "Silently"; });

}  // namespace
}  // namespace keyclack::testing
