#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace keyclack {
namespace {

// Signal handlers can reach the session only through a static; one session is active at a time.
std::atomic<TerminalSession*> gActiveSession{nullptr};

enum class SignalRole : std::uint8_t { Fatal, Resize, Continue };

struct HandledSignal {
  int number;
  SignalRole role;
  // Ignored when we were started (a background job's SIGINT, nohup's SIGHUP): stays so.
  bool keepsIgnored;
};

// Every signal the session handles, in the order of its saved actions.
constexpr HandledSignal kHandledSignals[] = {
    {SIGTERM, SignalRole::Fatal, true},     {SIGHUP, SignalRole::Fatal, true},
    {SIGQUIT, SignalRole::Fatal, true},     {SIGINT, SignalRole::Fatal, true},
    {SIGSEGV, SignalRole::Fatal, false},    {SIGBUS, SignalRole::Fatal, false},
    {SIGFPE, SignalRole::Fatal, false},     {SIGILL, SignalRole::Fatal, false},
    {SIGABRT, SignalRole::Fatal, false},    {SIGWINCH, SignalRole::Resize, false},
    {SIGCONT, SignalRole::Continue, false},
};
constexpr std::size_t kAltStackBytes = 64 * 1024;

// The fatal signals, held off while the terminal is handed back and inside every handler.
sigset_t fatalSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& handled : kHandledSignals) {
    if (handled.role == SignalRole::Fatal) sigaddset(&set, handled.number);
  }
  return set;
}

void writeAllIgnoringErrors(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

}  // namespace

TerminalKind terminalKindFromEnvironment() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term).substr(0, 5) == "linux") {
    return TerminalKind::LinuxConsole;
  }
  return TerminalKind::Xterm;
}

const char* TerminalSession::cursorShapeSequence(TerminalKind kind, CursorLook look) {
  // DECSCUSR 4 is a steady underline and 2 a steady block; the linux console has its own
  // sizes, 2 an underline and 4 the lower half.
  const bool half = look == CursorLook::HalfBlock;
  if (kind == TerminalKind::LinuxConsole) return half ? "\x1b[?4c" : "\x1b[?2c";
  return half ? "\x1b[2 q" : "\x1b[4 q";
}

std::unique_ptr<TerminalSession> TerminalSession::openControllingTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  if (!::isatty(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TerminalSession>(fd, true, terminalKindFromEnvironment());
}

TerminalSession::TerminalSession(int fd, bool ownsFd, TerminalKind kind)
    : fd_(fd), ownsFd_(ownsFd), kind_(kind) {
  isTerminal_ = ::isatty(fd_) != 0;
  if (::pipe2(resizePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    resizePipe_[0] = resizePipe_[1] = -1;
  }
  buildRestoreBytes();
}

TerminalSession::~TerminalSession() {
  giveBack();
  for (int end : resizePipe_) {
    if (end >= 0) ::close(end);
  }
  if (ownsFd_) ::close(fd_);
}

void TerminalSession::setExitCursorLook(CursorLook look) {
  exitLook_ = look;
  buildRestoreBytes();
}

void TerminalSession::buildRestoreBytes() {
  const CursorLook shape = exitLook_ == CursorLook::Hidden ? CursorLook::Underline : exitLook_;
  std::string_view parts[] = {"\x1b[0m", cursorShapeSequence(kind_, shape), kShowCursor};
  restoreLength_ = 0;
  for (std::string_view part : parts) {
    std::memcpy(restoreBytes_ + restoreLength_, part.data(), part.size());
    restoreLength_ += part.size();
  }
}

void TerminalSession::takeOver() {
  if (taken_) return;
  restored_.store(false);
  if (isTerminal_ && ::tcgetattr(fd_, &saved_) == 0) {
    haveSaved_ = true;
    raw_ = saved_;
    // Every key as its byte: no echo, no line editing, no signals, no flow control and no
    // CR/NL translation. Output processing stays as it was for the reports on standard output.
    raw_.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    raw_.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw_.c_cflag &= ~(CSIZE | PARENB);
    raw_.c_cflag |= CS8;
    // Reads return at once; waiting is done in poll.
    raw_.c_cc[VMIN] = 0;
    raw_.c_cc[VTIME] = 0;
  }
  installHandlers();
  // Type-ahead stays: it is the keyboard queue.
  if (haveSaved_) ::tcsetattr(fd_, TCSADRAIN, &raw_);
  taken_ = true;
}

void TerminalSession::giveBack() {
  if (!taken_) return;
  const sigset_t block = fatalSignalSet();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  writeAllIgnoringErrors(fd_, restoreBytes_, restoreLength_);
  // Output drains first; unread input is left for whoever reads the terminal next.
  if (haveSaved_) ::tcsetattr(fd_, TCSADRAIN, &saved_);
  removeHandlers();
  taken_ = false;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void TerminalSession::installHandlers() {
  TerminalSession* expected = nullptr;
  if (!gActiveSession.compare_exchange_strong(expected, this)) return;

  altStack_ = std::make_unique<char[]>(kAltStackBytes);
  stack_t stack{};
  stack.ss_sp = altStack_.get();
  stack.ss_size = kAltStackBytes;
  altStackSet_ = ::sigaltstack(&stack, &savedAltStack_) == 0;

  static_assert(std::size(kHandledSignals) == kHandledSignalCount);
  for (std::size_t slot = 0; slot < kHandledSignalCount; ++slot) {
    const HandledSignal& handled = kHandledSignals[slot];
    struct sigaction action {};
    action.sa_mask = fatalSignalSet();
    switch (handled.role) {
      case SignalRole::Fatal:
        action.sa_handler = onFatalSignal;
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        break;
      case SignalRole::Resize:
        action.sa_handler = onResizeSignal;
        action.sa_flags = SA_RESTART;
        break;
      case SignalRole::Continue:
        action.sa_handler = onContinueSignal;
        action.sa_flags = SA_RESTART;
        break;
    }
    struct sigaction old {};
    ::sigaction(handled.number, nullptr, &old);
    if (handled.keepsIgnored && old.sa_handler == SIG_IGN) continue;
    installed_[slot] = ::sigaction(handled.number, &action, &savedActions_[slot]) == 0;
  }
}

void TerminalSession::removeHandlers() {
  if (gActiveSession.load() != this) return;
  for (std::size_t slot = 0; slot < kHandledSignalCount; ++slot) {
    if (installed_[slot]) ::sigaction(kHandledSignals[slot].number, &savedActions_[slot], nullptr);
    installed_[slot] = false;
  }
  if (altStackSet_) ::sigaltstack(&savedAltStack_, nullptr);
  altStackSet_ = false;
  gActiveSession.store(nullptr);
}

TerminalSize TerminalSession::size() const {
  winsize ws{};
  if (isTerminal_ && ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return {ws.ws_row, ws.ws_col};
  }
  return {};
}

void TerminalSession::notifyResize() {
  const int savedErrno = errno;
  resizePending_.store(true);
  if (resizePipe_[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(resizePipe_[1], "w", 1);
  }
  errno = savedErrno;
}

bool TerminalSession::takeResize() {
  char drain[64];
  if (resizePipe_[0] >= 0) {
    while (::read(resizePipe_[0], drain, sizeof drain) > 0) {
    }
  }
  return resizePending_.exchange(false);
}

void TerminalSession::restoreFromSignal() {
  const int savedErrno = errno;
  writeAllIgnoringErrors(fd_, restoreBytes_, restoreLength_);
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  errno = savedErrno;
}

void TerminalSession::onFatalSignal(int signal) {
  TerminalSession* session = gActiveSession.load();
  if (session != nullptr && !session->restored_.exchange(true)) session->restoreFromSignal();
  // The default action, once this handler returns, makes the exit status name the signal.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void TerminalSession::onResizeSignal(int) {
  if (TerminalSession* session = gActiveSession.load()) session->notifyResize();
}

void TerminalSession::onContinueSignal(int) {
  // Whoever stopped us may have put the terminal back into cooked mode; take it again.
  TerminalSession* session = gActiveSession.load();
  if (session == nullptr) return;
  if (session->haveSaved_) ::tcsetattr(session->fd_, TCSANOW, &session->raw_);
  session->notifyResize();
}

void TerminalSession::terminalLost() {
  if (!restored_.exchange(true)) restoreFromSignal();
  removeHandlers();
  ::signal(SIGHUP, SIG_DFL);
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  ::pthread_sigmask(SIG_UNBLOCK, &hangup, nullptr);
  ::raise(SIGHUP);
  ::_exit(128 + SIGHUP);
}

}  // namespace keyclack
