// The audio thread's way of waiting: until a deadline on the monotonic clock or a wake-up,
// whichever comes first.
#pragma once

#include <cstdint>

#include "platform/posix/monotonic_clock.h"

namespace keyclack {

// Sleeps until monotonic `deadlineNs` (negative: no deadline) or until `wakeFd` is readable
// (-1: none); does not read it.
void sleepUntilWoken(std::int64_t deadlineNs, int wakeFd);

}  // namespace keyclack
