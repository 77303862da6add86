/*
 * Loops over partial writes, moving past what the descriptor took, until nothing is left; a zero
 * length succeeds without a write.
 */
#include "platform/posix/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace keyclack {

bool writeAll(int fd, const void* bytes, std::size_t length, int waitMs) {
  const char* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t written = ::write(fd, next, length);
    if (written > 0) {
      next += written;
      length -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, waitMs) != 0) continue;  // room, or a signal: try again
    }
    // Reached when a write takes zero bytes, fails otherwise, or poll returns 0 for a timeout.
    return false;
  }
  return true;
}

}  // namespace keyclack
