/*
 * Folds the clock's seconds and nanoseconds into one count: 2 s and 5 ns give 2'000'000'005.
 */
#include "platform/posix/monotonic_clock.h"

#include <time.h>

namespace keyclack {

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace keyclack
