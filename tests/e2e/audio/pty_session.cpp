#include "tests/e2e/audio/pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <stdexcept>

namespace keyclack::e2e {
namespace {

void answerTerminal(const char* bytes, size_t length, void* user) {
  // Replies to the program's queries (cursor position, attributes) go back as input.
  const int master = *static_cast<int*>(user);
  while (length > 0) {
    const ssize_t written = write(master, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

PtySession::PtySession(const std::string& program, const std::vector<std::string>& environment) {
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  terminal_ = vterm_new(kRows, kColumns);
  vterm_set_utf8(terminal_, 1);
  vterm_output_set_callback(terminal_, answerTerminal, &master_);
  screen_ = vterm_obtain_screen(terminal_);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  if (!exitCode_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
  if (terminal_ != nullptr) vterm_free(terminal_);
}

void PtySession::type(const std::string& keys) {
  answerTerminal(keys.data(), keys.size(), &master_);
}

bool PtySession::readOnce(std::chrono::milliseconds timeout) {
  pollfd poller{master_, POLLIN, 0};
  if (poll(&poller, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) return false;  // EIO once the program has gone
  vterm_input_write(terminal_, buffer, static_cast<size_t>(got));
  return true;
}

void PtySession::pump(std::chrono::milliseconds timeout) {
  while (readOnce(timeout)) {
  }
}

std::string PtySession::screenText() {
  std::string text;
  for (int number = 1; number <= kRows; ++number) text += row(number) + '\n';
  return text;
}

std::string PtySession::row(int row) {
  char line[kColumns * 4 + 1];
  const VTermRect rect{row - 1, row, 0, kColumns};
  std::string text(line, vterm_screen_get_text(screen_, line, sizeof line - 1, rect));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool PtySession::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  // Rows are read without their trailing blanks, so a prompt's own trailing space is too.
  std::string wanted = text;
  while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
  return waitForScreen(
      [&](PtySession& session) { return session.screenText().find(wanted) != std::string::npos; },
      timeout);
}

bool PtySession::waitForScreen(const std::function<bool(PtySession&)>& condition,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition(*this)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    readOnce(std::min(left, std::chrono::milliseconds(50)));
  }
}

std::optional<int> PtySession::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Keep reading so that the program never blocks on a full terminal; a hung-up
    // terminal polls ready at once, so pause then.
    if (!readOnce(std::chrono::milliseconds(10))) usleep(2000);
  }
  pump(std::chrono::milliseconds(0));
  return exitCode_;
}

}  // namespace keyclack::e2e
