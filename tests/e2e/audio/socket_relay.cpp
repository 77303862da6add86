#include "tests/e2e/audio/socket_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace keyclack::e2e {
namespace {

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Bytes read from one side, due at the other at a time.
struct Chunk {
  SocketRelay::Clock::time_point due;
  std::string bytes;
};

// One client's connection and the server connection made for it, with what each side has
// sent that the other has not been given yet, oldest first.
struct Pair {
  int client = -1;
  int server = -1;
  std::deque<Chunk> toServer;
  std::deque<Chunk> toClient;
  bool done = false;
};

// Moves what `from` has to send into `pending`, due at `due`; false once it has closed.
bool take(int from, std::deque<Chunk>& pending, SocketRelay::Clock::time_point due) {
  char buffer[65536];
  const ssize_t got = ::read(from, buffer, sizeof buffer);
  if (got > 0) {
    pending.push_back({due, std::string(buffer, static_cast<std::size_t>(got))});
    return true;
  }
  return got < 0 && (errno == EAGAIN || errno == EINTR);
}

// Gives `to` what is due by `now`.
bool give(int to, std::deque<Chunk>& pending, SocketRelay::Clock::time_point now) {
  while (!pending.empty() && pending.front().due <= now) {
    std::string& bytes = pending.front().bytes;
    // A peer that has gone away is an error here, not a signal that ends the test.
    const ssize_t wrote = ::send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0) return errno == EAGAIN || errno == EINTR;
    bytes.erase(0, static_cast<std::size_t>(wrote));
    if (!bytes.empty()) return true;
    pending.pop_front();
  }
  return true;
}

bool dueBy(const std::deque<Chunk>& pending, SocketRelay::Clock::time_point now) {
  return !pending.empty() && pending.front().due <= now;
}

}  // namespace

SocketRelay::SocketRelay(const std::filesystem::path& listenPath,
                         const std::filesystem::path& serverPath)
    : listenPath_(listenPath), serverPath_(serverPath) {
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_un address = addressOf(listenPath_);
  std::filesystem::remove(listenPath_);
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 8) != 0) {
    throw std::runtime_error("relay: cannot listen on " + listenPath_.string());
  }
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

SocketRelay::~SocketRelay() {
  quit_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t wrote = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  std::error_code ignored;
  std::filesystem::remove(listenPath_, ignored);
}

void SocketRelay::holdAnswersUntil(Clock::time_point until) {
  std::lock_guard lock(mutex_);
  answersFrom_ = until;
}

void SocketRelay::holdAllUntil(Clock::time_point until) {
  std::lock_guard lock(mutex_);
  allFrom_ = until;
}

void SocketRelay::delayEachWay(std::chrono::milliseconds each) {
  std::lock_guard lock(mutex_);
  delay_ = each;
}

void SocketRelay::run() {
  std::vector<Pair> pairs;
  while (!quit_.load()) {
    Clock::time_point answersFrom, allFrom;
    Clock::duration delay{};
    {
      std::lock_guard lock(mutex_);
      answersFrom = answersFrom_;
      allFrom = allFrom_;
      delay = delay_;
    }
    const auto now = Clock::now();
    const bool allHeld = now < allFrom;
    const bool answersHeld = allHeld || now < answersFrom;
    std::vector<pollfd> fds{{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // Looked at again now and then, so a hold that ends or changes is seen, and when the
    // next delayed bytes are due.
    auto next = now + std::chrono::milliseconds(20);
    for (const Pair& pair : pairs) {
      // Held: not read either, so a stopped server's socket fills as it would.
      fds.push_back(
          {pair.client,
           static_cast<short>(
               allHeld ? 0 : POLLIN | (!dueBy(pair.toClient, now) || answersHeld ? 0 : POLLOUT)),
           0});
      fds.push_back(
          {pair.server,
           static_cast<short>(allHeld ? 0 : POLLIN | (dueBy(pair.toServer, now) ? POLLOUT : 0)),
           0});
      for (const auto* pending : {&pair.toClient, &pair.toServer}) {
        if (!pending->empty()) next = std::min(next, pending->front().due);
      }
    }
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(0, waitMs)));
    const auto polledAt = Clock::now();
    if ((fds[0].revents & POLLIN) != 0) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(serverPath_);
        if (server >= 0 &&
            ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          ::fcntl(server, F_SETFL, O_NONBLOCK);
          pairs.push_back({client, server, {}, {}, false});
        } else {
          ::close(client);
          if (server >= 0) ::close(server);
        }
      }
    }
    if (allHeld) continue;
    // Only the pairs that were polled; one accepted just now waits for the next round.
    const std::size_t polled = (fds.size() - 2) / 2;
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& pair = pairs[i];
      const short clientEvents = fds[2 + 2 * i].revents;
      const short serverEvents = fds[3 + 2 * i].revents;
      if ((clientEvents & (POLLIN | POLLHUP)) != 0 &&
          !take(pair.client, pair.toServer, polledAt + delay)) {
        pair.done = true;
      }
      if ((serverEvents & (POLLIN | POLLHUP)) != 0 &&
          !take(pair.server, pair.toClient, polledAt + delay)) {
        pair.done = true;
      }
      if (!give(pair.server, pair.toServer, polledAt)) pair.done = true;
      if (!answersHeld && !give(pair.client, pair.toClient, polledAt)) pair.done = true;
    }
    for (auto pair = pairs.begin(); pair != pairs.end();) {
      if (pair->done) {
        ::close(pair->client);
        ::close(pair->server);
        pair = pairs.erase(pair);
      } else {
        ++pair;
      }
    }
  }
  for (Pair& pair : pairs) {
    ::close(pair.client);
    ::close(pair.server);
  }
}

}  // namespace keyclack::e2e
