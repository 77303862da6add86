/*
 * Waits in ppoll, turning an absolute monotonic deadline into the relative timeout that call
 * takes.
 */
#include "platform/audio/wake_wait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

namespace keyclack {

void sleepUntilWoken(std::int64_t deadlineNs, int wakeFd) {
  pollfd wake{wakeFd, POLLIN, 0};
  timespec timeout{};
  timespec* bound = nullptr;
  if (deadlineNs >= 0) {
    // A deadline already past becomes a zero timeout, because ppoll rejects a negative one.
    const std::int64_t leftNs = std::max<std::int64_t>(0, deadlineNs - monotonicNs());
    timeout.tv_sec = static_cast<time_t>(leftNs / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(leftNs % 1'000'000'000);
    bound = &timeout;
  }
  ::ppoll(&wake, wakeFd >= 0 ? 1 : 0, bound, nullptr);
}

}  // namespace keyclack
