// Where the fast ticks fall on a stream of samples.
#pragma once

#include <cstdint>

#include "sound/speaker_device.h"

namespace keyclack {

// Offset, in samples, of tick k's edge from the run's first tick: round(k × 2048 × rate /
// 1193182), half up. Computed from k each time, never by adding rounded tick lengths, so a
// run of any length keeps its place. Splitting k by the clock rate keeps the product inside
// 64 bits for any k and any rate below 2^32.
constexpr std::uint64_t tickEdgeOffsetSamples(std::uint64_t tick, std::uint32_t rateHz) {
  const std::uint64_t whole = tick / kTimerClockHz;
  const std::uint64_t part = tick % kTimerClockHz;
  const std::uint64_t countsPerSecond = std::uint64_t{kTickTimerCounts} * rateHz;
  return whole * countsPerSecond + (part * countsPerSecond + kTimerClockHz / 2) / kTimerClockHz;
}

}  // namespace keyclack
