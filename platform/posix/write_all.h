// Writing a whole buffer to a descriptor that may be non-blocking: a signal's interruption is
// retried, a full one is waited on. Any thread; async-signal-safe.
#pragma once

#include <cstddef>

namespace keyclack {

// Each wait for room lasts at most `waitMs` (-1: as long as it takes, 0: no wait at all).
// False when the descriptor fails, takes nothing, or a wait runs out: what was written stays.
bool writeAll(int fd, const void* bytes, std::size_t length, int waitMs = -1);

}  // namespace keyclack
