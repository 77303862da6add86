// Where the ticks fall on a stream of samples, and how many have fallen by a given sample.
#include "sound/tick_time_line.h"

#include <gtest/gtest.h>

#include "tests/unit/sound/sound_test_support.h"

namespace keyclack::testing {
namespace {

struct EdgeCase {
  std::uint64_t tick;
  std::uint32_t rateHz;
};

constexpr EdgeCase kEdgeCases[] = {{0, 48000},           {1, 48000},           {2, 48000},
                                   {1193182, 48000},     {1193181, 44100},     {596591, 1},
                                   {999'999'999, 96000}, {1ull << 40, 192000}, {3, 4'000'000'000u},
                                   {2'000'000'000, 8000}};

TEST(TickTimeLine, EdgeOffsetsRoundHalfUpWithoutOverflow) {
  for (const EdgeCase& c : kEdgeCases) {
    EXPECT_EQ(tickEdgeOffsetSamples(c.tick, c.rateHz), exactEdgeSample(c.tick, c.rateHz))
        << "tick " << c.tick << " at " << c.rateHz;
  }
}

// Tick k has fallen once the sample of its edge has been heard: with the edge's sample and
// no more, k ticks have; one sample later, k + 1 (ticks a sample apart or less: all of those
// sharing the sample).
TEST(TickTimeLine, TicksWithinAStreamAreThoseWhoseEdgesLieInIt) {
  for (const EdgeCase& c : kEdgeCases) {
    const std::uint64_t edge = exactEdgeSample(c.tick, c.rateHz);
    EXPECT_LE(ticksWithin(edge, c.rateHz), c.tick) << "tick " << c.tick << " at " << c.rateHz;
    EXPECT_GT(ticksWithin(edge + 1, c.rateHz), c.tick) << "tick " << c.tick << " at " << c.rateHz;
  }
  for (std::uint64_t samples = 0; samples < 5000; ++samples) {
    const std::uint64_t ticks = ticksWithin(samples, 48000);
    if (ticks > 0) {
      EXPECT_LT(exactEdgeSample(ticks - 1, 48000), samples);
    }
    EXPECT_GE(exactEdgeSample(ticks, 48000), samples);
  }
}

}  // namespace
}  // namespace keyclack::testing
