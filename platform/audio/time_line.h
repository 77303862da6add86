// The time line in samples against the monotonic clock: where it is, where it will be, and
// when the ticks of a run placed on it fall. Plain arithmetic, for either thread.
#pragma once

#include <cstdint>

namespace keyclack {

// Where the time line is: `sample` samples of the line have been heard by monotonic time
// `ns`, and it runs on at `rateHz`. The line counts samples of the device while one plays, and
// of the monotonic clock while none does.
struct TimeLinePoint {
  std::uint64_t sample = 0;
  std::int64_t ns = 0;
  std::uint32_t rateHz = 48000;

  // The samples heard by `atNs`, extrapolated from this point.
  std::uint64_t sampleAt(std::int64_t atNs) const;
  // The monotonic time by which `lineSample` samples have been heard, rounded up.
  std::int64_t nsOf(std::uint64_t lineSample) const;
};

// The ticks of a run whose tick 0 is at line sample `tickZero` that have fallen by `atNs`,
// and the time by which tick `tick` has fallen.
std::uint64_t ticksFallen(const TimeLinePoint& point, std::uint64_t tickZero, std::int64_t atNs);
std::int64_t nsWhenFallen(const TimeLinePoint& point, std::uint64_t tickZero, std::uint64_t tick);

}  // namespace keyclack
