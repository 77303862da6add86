// Child processes for the end-to-end audio tests: spawned with an explicit
// environment, waited for with a deadline, and never left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace keyclack::e2e {

// The current environment with each NAME=VALUE of `overrides` put in place of NAME.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

struct SpawnOptions {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  int stdinFd = -1;   // -1: /dev/null
  int stdoutFd = -1;  // -1: /dev/null
  int stderrFd = -1;  // -1: /dev/null
};

// Owns one child; the destructor kills (SIGKILL) and reaps it if it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(const SpawnOptions& options);  // throws std::runtime_error
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  // Exit code (128 + signal when killed by one), or nothing if still running at the deadline.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  void signal(int signalNumber);
  // To the child's whole process group (it is spawned as the leader of a new one).
  void signalGroup(int signalNumber);
  // SIGTERM, a short grace, then SIGKILL; reaps. Safe to call twice.
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// Runs to completion; exit code or nothing on timeout (the child is then killed).
std::optional<int> runCommand(const SpawnOptions& options, std::chrono::milliseconds timeout);

// User and system CPU time a running process has used so far, all its threads together.
double cpuSecondsOf(pid_t pid);

}  // namespace keyclack::e2e
