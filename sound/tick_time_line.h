// The time line the fast ticks fall on, and where they fall on a stream of samples.
#pragma once

#include <cstdint>

#include "sound/speaker_device.h"

namespace keyclack {

// The ticks of the current run as the speaker's own clock counts them: the samples it has
// played, or the monotonic clock where nothing plays. Trainer thread only.
class TickClock {
 public:
  virtual ~TickClock() = default;
  // How many ticks of the current run have fallen: tick n - 1 is the latest, 0 before tick 0.
  // Never blocks; never goes back within a run.
  virtual std::uint64_t ticksElapsed() = 0;
  // Blocks until tick `tick` of the current run has fallen (ticksElapsed() > tick). Only for
  // ticks that the run reaches: no later than the tick on which its schedule ends.
  virtual void awaitTick(std::uint64_t tick) = 0;
};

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

// The number of ticks whose edges lie among the first `samples` samples of a run (tick k has
// fallen once tickEdgeOffsetSamples(k) < samples): the inverse of tickEdgeOffsetSamples.
constexpr std::uint64_t ticksWithin(std::uint64_t samples, std::uint32_t rateHz) {
  if (samples == 0 || rateHz == 0) return 0;
  // An estimate in floating point, then set exact against the edges themselves.
  const double perSample = static_cast<double>(kTimerClockHz) / (double{kTickTimerCounts} * rateHz);
  std::uint64_t ticks = static_cast<std::uint64_t>(static_cast<double>(samples) * perSample);
  while (ticks > 0 && tickEdgeOffsetSamples(ticks - 1, rateHz) >= samples) --ticks;
  while (tickEdgeOffsetSamples(ticks, rateHz) < samples) ++ticks;
  return ticks;
}

}  // namespace keyclack
