// A unix socket in front of the sound server's, passing bytes both ways on a thread of its
// own, that can delay them by a steady time each way (a server far away) and hold them back
// for a while: a server that is slow to answer, or that stops answering for a time and comes
// back, seen from the client. Clients reach the server through
// it with `address()` as PULSE_SERVER, and shared memory off (all audio goes through it).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace keyclack::e2e {

class SocketRelay {
 public:
  using Clock = std::chrono::steady_clock;

  SocketRelay(const std::filesystem::path& listenPath, const std::filesystem::path& serverPath);
  ~SocketRelay();
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;

  std::string address() const { return "unix:" + listenPath_.string(); }
  // The server's bytes reach the clients no sooner than `until` (the ones from before pass
  // on then); the clients' reach the server as they come.
  void holdAnswersUntil(Clock::time_point until);
  // Nothing passes either way before `until`, as if the server were stopped.
  void holdAllUntil(Clock::time_point until);
  // Every byte reaches the other side `each` after it was read, either way: a round trip of
  // twice that. Set before the first client connects.
  void delayEachWay(std::chrono::milliseconds each);

 private:
  void run();

  std::filesystem::path listenPath_;
  std::filesystem::path serverPath_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::mutex mutex_;
  Clock::time_point answersFrom_{};
  Clock::time_point allFrom_{};
  Clock::duration delay_{};
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace keyclack::e2e
