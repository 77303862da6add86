// The audio thread's two primitives of time: the monotonic clock, and sleeping until a
// deadline or a wake-up, whichever comes first.
#pragma once

#include <cstdint>

namespace keyclack {

// Any thread.
std::int64_t monotonicNs();
// Sleeps until monotonic `deadlineNs` (negative: no deadline) or until `wakeFd` is readable
// (-1: none); does not read it.
void sleepUntilWoken(std::int64_t deadlineNs, int wakeFd);

}  // namespace keyclack
