// The monotonic clock, which no change of the wall clock moves: what timeouts and pacing are
// measured on. Any thread; async-signal-safe.
#pragma once

#include <cstdint>

namespace keyclack {

inline constexpr std::int64_t kNsPerMs = 1'000'000;

std::int64_t monotonicNs();
inline std::int64_t monotonicMs() { return monotonicNs() / kNsPerMs; }

}  // namespace keyclack
