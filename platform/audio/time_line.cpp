/*
 * Converts between monotonic time and samples heard by extending a straight line from one
 * TimeLinePoint, and counts a run's ticks on it. Samples round down and nanoseconds round up, so
 * at a nonzero rate the time nsOf gives is late enough for sampleAt to count that sample.
 */
#include "platform/audio/time_line.h"

#include "sound/tick_time_line.h"

namespace keyclack {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

std::uint64_t TimeLinePoint::sampleAt(std::int64_t atNs) const {
  if (atNs <= ns) return sample;
  const auto elapsed = static_cast<std::uint64_t>(atNs - ns);
  // Whole seconds are split off so that rest × rateHz, below 10^9 × 2^32, fits in 64 bits.
  const std::uint64_t seconds = elapsed / kNsPerSecond;
  const std::uint64_t rest = elapsed % kNsPerSecond;
  return sample + seconds * rateHz + rest * rateHz / kNsPerSecond;
}

std::int64_t TimeLinePoint::nsOf(std::uint64_t lineSample) const {
  if (lineSample <= sample || rateHz == 0) return ns;
  const std::uint64_t offset = lineSample - sample;
  const auto seconds = static_cast<std::int64_t>(offset / rateHz);
  const auto restNs = static_cast<std::int64_t>(
      ((offset % rateHz) * static_cast<std::uint64_t>(kNsPerSecond) + rateHz - 1) / rateHz);
  return ns + seconds * kNsPerSecond + restNs;
}

std::uint64_t ticksFallen(const TimeLinePoint& point, std::uint64_t tickZero, std::int64_t atNs) {
  const std::uint64_t heard = point.sampleAt(atNs);
  return heard > tickZero ? ticksWithin(heard - tickZero, point.rateHz) : 0;
}

std::int64_t nsWhenFallen(const TimeLinePoint& point, std::uint64_t tickZero, std::uint64_t tick) {
  // A tick has fallen once the sample of its edge has been heard.
  return point.nsOf(tickZero + tickEdgeOffsetSamples(tick, point.rateHz) + 1);
}

}  // namespace keyclack
