// The monotonic clock, which no change of the wall clock moves: what timeouts and pacing are
// measured on. Any thread; async-signal-safe.
#pragma once

#include <cstdint>

namespace keyclack {

std::int64_t monotonicNs();
inline std::int64_t monotonicMs() { return monotonicNs() / 1'000'000; }

}  // namespace keyclack
