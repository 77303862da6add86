/*
 * Spawns a child, polls it to its end and turns the wait status into one exit code. The
 * constructor settles descriptors, process group and signal mask before the start. From then on
 * running() is the centre: it reaps the child and stores exitCode_. waitFor(), the signal methods
 * and terminate() ask it first, so an id already given back to the system is not signalled.
 */
#include "tests/e2e/audio/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace keyclack::e2e {
namespace {

std::string keyOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The pointers borrow the strings' storage, so `texts` must stay alive and unchanged while they
// are in use.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// A child ended by SIGKILL (9) gives 137, one ended by SIGTERM (15) gives 143.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    // With HOME=/a inherited and HOME=/b given, the inherited entry is dropped here and HOME=/b is
    // appended below.
    for (const auto& override : overrides) replaced = replaced || keyOf(override) == keyOf(text);
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

ChildProcess::ChildProcess(const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // A fresh process group, so that a kill reaches helpers like `timeout` and their child.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A child inherits the caller's blocked signals; the empty mask keeps a SIGTERM blocked here
  // from staying blocked there.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);

  auto argv = pointersTo(options.argv);
  auto envp = pointersTo(options.environment);
  const int result = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  // Both are released before the result is examined, so the throw leaks neither.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(result));
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exitCode_(other.exitCode_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, or its id would be lost; this can block for seconds.
    terminate();
    pid_ = other.pid_;
    exitCode_ = other.exitCode_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exitCode_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0 || exitCode_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs. A status can be collected just once, so it is stored at
  // once.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exitCode_ = exitCodeOf(status);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polling comes before the deadline check, so a zero timeout still notices a child that has
  // ended.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return exitCode_;
}

void ChildProcess::signal(int signalNumber) {
  if (running()) ::kill(pid_, signalNumber);
}

void ChildProcess::signalGroup(int signalNumber) {
  if (running()) ::kill(-pid_, signalNumber);
}

void ChildProcess::terminate() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (waitFor(std::chrono::milliseconds(1000))) return;
  ::kill(pid_, SIGKILL);
  waitFor(std::chrono::milliseconds(5000));
}

std::optional<int> runCommand(const SpawnOptions& options, std::chrono::milliseconds timeout) {
  ChildProcess child(options);
  auto code = child.waitFor(timeout);
  // `code` stays empty even if the child exits during terminate(), which tells the caller of the
  // timeout.
  if (!code) child.terminate();
  return code;
}

double cpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // The command name may itself hold spaces or ')', so the last ')' is sought.
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  // After the command name: utime and stime are the 12th and 13th fields.
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12 || i == 13) ticks += std::stoll(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace keyclack::e2e
