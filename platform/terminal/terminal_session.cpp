#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/system/write_all.h"

namespace keyclack {
namespace {

// Signal handlers can reach the session only through a static; one session is active at a time.
std::atomic<TerminalSession*> gActiveSession{nullptr};

enum class SignalRole : std::uint8_t { Ending, Fault, Stop, Continue, Resize };

struct HandledSignal {
  int number;
  SignalRole role;
  // Ignored when we were started (a background job's SIGINT, nohup's SIGHUP): stays so.
  bool keepsIgnored;
};

// Every signal the session handles, in the order of its saved actions.
constexpr HandledSignal kHandledSignals[] = {
    {SIGTERM, SignalRole::Ending, true},   {SIGHUP, SignalRole::Ending, true},
    {SIGQUIT, SignalRole::Ending, true},   {SIGINT, SignalRole::Ending, true},
    {SIGSEGV, SignalRole::Fault, false},   {SIGBUS, SignalRole::Fault, false},
    {SIGFPE, SignalRole::Fault, false},    {SIGILL, SignalRole::Fault, false},
    {SIGABRT, SignalRole::Fault, false},   {SIGTSTP, SignalRole::Stop, true},
    {SIGTTIN, SignalRole::Stop, true},     {SIGTTOU, SignalRole::Stop, true},
    {SIGWINCH, SignalRole::Resize, false}, {SIGCONT, SignalRole::Continue, false},
};
constexpr std::size_t kAltStackBytes = 64 * 1024;

// PC light grey, the colour of the trainer's text: the cursor stays visible on its black
// cells in terminals whose cursor takes a dark default foreground.
constexpr std::string_view kCursorColourSet = "\x1b]12;rgb:aa/aa/aa\x07";
constexpr std::string_view kCursorColourReset = "\x1b]112\x07";
constexpr std::string_view kColoursReset = "\x1b[0m";
constexpr std::string_view kAutowrapOn = "\x1b[?7h";

// The signals whose handlers must not run inside one another, nor while the trainer thread
// changes who holds the terminal.
sigset_t handOverSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& handled : kHandledSignals) {
    if (handled.role == SignalRole::Ending || handled.role == SignalRole::Stop) {
      sigaddset(&set, handled.number);
    }
  }
  return set;
}

// What the terminal takes now, the rest given up: a terminal that stopped reading must not
// hold up a signal's hand-back. Async-signal-safe.
void writeWithoutWaiting(int fd, const char* bytes, std::size_t length) {
  const int flags = ::fcntl(fd, F_GETFL);
  const bool madeNonBlocking =
      flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  writeAll(fd, bytes, length, 0);
  if (madeNonBlocking) ::fcntl(fd, F_SETFL, flags);
}

std::size_t append(char* out, std::size_t used, std::size_t capacity, std::string_view part) {
  if (part.empty() || used + part.size() > capacity) return used;
  std::memcpy(out + used, part.data(), part.size());
  return used + part.size();
}

// The default action of a stop signal, from inside its handler, where it is blocked.
void stopWithDefaultAction(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ::sigaction(signal, &standard, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  // The process stops here, unless its process group is orphaned: then the system drops
  // the stop, and the terminal is taken again at once.
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(signal, &ours, nullptr);
}

}  // namespace

const char* TerminalSession::cursorShapeSequence(TerminalKind kind, CursorLook look) {
  // DECSCUSR 4 is a steady underline and 2 a steady block; the linux console has its own
  // sizes, 2 an underline and 4 the lower half.
  const bool half = look == CursorLook::HalfBlock;
  if (kind == TerminalKind::LinuxConsole) return half ? "\x1b[?4c" : "\x1b[?2c";
  return half ? "\x1b[2 q" : "\x1b[4 q";
}

std::unique_ptr<TerminalSession> TerminalSession::openControllingTerminal(
    const TerminalProfile& profile) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  if (!::isatty(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TerminalSession>(fd, true, profile);
}

TerminalSession::TerminalSession(int fd, bool ownsFd, const TerminalProfile& profile)
    : fd_(fd), ownsFd_(ownsFd), kind_(profile.kind) {
  isTerminal_ = ::isatty(fd_) != 0;
  if (::pipe2(resizePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    resizePipe_[0] = resizePipe_[1] = -1;
  }
  buildSequences(profile);
}

TerminalSession::~TerminalSession() {
  giveBack();
  for (int end : resizePipe_) {
    if (end >= 0) ::close(end);
  }
  if (ownsFd_) ::close(fd_);
}

void TerminalSession::buildSequences(const TerminalProfile& profile) {
  // On a monochrome terminal the cells keep its own colours, and so does the cursor.
  const bool xterm = kind_ == TerminalKind::Xterm;
  const bool cursorColour = xterm && profile.colours == ColourSupport::PcColours;
  // The terminal's own defaults: DECSCUSR 0, and the linux console's default size.
  const std::string_view defaultLook = xterm ? "\x1b[0 q" : "\x1b[?0c";
  std::string_view keypadOn = profile.keypadTransmitOn;
  std::string_view keypadOff = profile.keypadTransmitOff;
  // Both or neither: a switch turned on must be turned off again.
  const std::size_t room = kMaxSequenceBytes - kColoursReset.size() - kAutowrapOn.size() -
                           kCursorColourReset.size() - defaultLook.size() -
                           std::string_view(kShowCursor).size();
  if (keypadOn.empty() || keypadOff.empty() || keypadOff.size() > room ||
      keypadOn.size() > kMaxSequenceBytes - kCursorColourSet.size()) {
    keypadOn = keypadOff = {};
  }
  startLength_ = append(startBytes_, 0, kMaxSequenceBytes, keypadOn);
  if (cursorColour) {
    startLength_ = append(startBytes_, startLength_, kMaxSequenceBytes, kCursorColourSet);
  }

  const std::string_view restore[] = {
      keypadOff,   kColoursReset,
      kAutowrapOn, cursorColour ? kCursorColourReset : std::string_view(),
      defaultLook, kShowCursor};
  restoreLength_ = 0;
  for (std::string_view part : restore) {
    restoreLength_ = append(restoreBytes_, restoreLength_, kMaxSequenceBytes, part);
  }
}

void TerminalSession::takeOver() {
  if (taken_) return;
  trainerThread_ = ::pthread_self();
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
  const sigset_t block = handOverSignalSet();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  installHandlers();
  // Type-ahead stays: it is the keyboard queue. Output already sent is not held up either:
  // raw mode leaves output processing alone.
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &raw_);
  hold_.store(Hold::Taken);
  taken_ = true;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  writeAll(fd_, startBytes_, startLength_);
}

void TerminalSession::giveBack() {
  if (!taken_) return;
  // From here on a continue signal finds the terminal given back, and leaves it so.
  hold_.store(Hold::Ending);
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  // Waits for room like any drawing; an ending signal still ends the run meanwhile.
  writeAll(fd_, restoreBytes_, restoreLength_);
  const sigset_t block = handOverSignalSet();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  removeHandlers();
  taken_ = false;
  hold_.store(Hold::Released);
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
    action.sa_mask = handOverSignalSet();
    action.sa_flags = SA_RESTART;
    switch (handled.role) {
      case SignalRole::Ending:
        action.sa_handler = onEndingSignal;
        action.sa_flags = SA_ONSTACK;
        break;
      case SignalRole::Fault:
        action.sa_handler = onFaultSignal;
        action.sa_flags = SA_ONSTACK;
        break;
      case SignalRole::Stop:
        action.sa_handler = onStopSignal;
        break;
      case SignalRole::Continue:
        action.sa_handler = onContinueSignal;
        break;
      case SignalRole::Resize:
        action.sa_handler = onResizeSignal;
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

void TerminalSession::deliverResize() {
  char drain[64];
  if (resizePipe_[0] >= 0) {
    while (::read(resizePipe_[0], drain, sizeof drain) > 0) {
    }
  }
  if (resizePending_.exchange(false) && resizeListener_ != nullptr) {
    resizeListener_->terminalResized();
  }
}

bool TerminalSession::passToTrainerThread(int signal) const {
  if (::pthread_equal(::pthread_self(), trainerThread_)) return false;
  ::pthread_kill(trainerThread_, signal);
  return true;
}

bool TerminalSession::inForeground() const {
  return !isTerminal_ || ::tcgetpgrp(fd_) == ::getpgrp();
}

// Modes first, at once, then the restore bytes without waiting. Async-signal-safe.
void TerminalSession::handBackAtOnce() {
  const int savedErrno = errno;
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  writeWithoutWaiting(fd_, restoreBytes_, restoreLength_);
  errno = savedErrno;
}

void TerminalSession::handBackForEnd() {
  // A stopped job's terminal was handed back already and may be another job's now.
  const Hold was = hold_.exchange(Hold::Ending);
  if (was != Hold::Released && was != Hold::Stopped) handBackAtOnce();
}

void TerminalSession::takeBackAfterStop(bool alsoWhenTaken) {
  Hold was = Hold::Stopped;
  if (!hold_.compare_exchange_strong(was, Hold::Changing)) {
    // Stopped by a signal no program can catch: whoever ran meanwhile may have changed the
    // modes.
    was = Hold::Taken;
    if (!alsoWhenTaken || !hold_.compare_exchange_strong(was, Hold::Changing)) return;
  }
  // Continued in the background: the terminal is another job's until we are brought back.
  if (!inForeground()) {
    hold_.store(was);
    return;
  }
  const int savedErrno = errno;
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &raw_);
  writeWithoutWaiting(fd_, startBytes_, startLength_);
  hold_.store(Hold::Taken);
  errno = savedErrno;
  // The whole grid again, drawn from the model: the screen was the shell's meanwhile.
  notifyResize();
}

void TerminalSession::onEndingSignal(int signal) {
  TerminalSession* session = gActiveSession.load();
  if (session != nullptr) {
    if (session->passToTrainerThread(signal)) return;
    session->handBackForEnd();
  }
  // The default action, once this handler returns, makes the exit status name the signal.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void TerminalSession::onFaultSignal(int signal) {
  // On the thread that faulted: returning runs the faulting step again, now to its default.
  if (TerminalSession* session = gActiveSession.load()) session->handBackForEnd();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void TerminalSession::onStopSignal(int signal) {
  TerminalSession* session = gActiveSession.load();
  if (session != nullptr && session->passToTrainerThread(signal)) return;
  if (session != nullptr) {
    Hold expected = Hold::Taken;
    if (session->hold_.compare_exchange_strong(expected, Hold::Changing)) {
      session->handBackAtOnce();
      session->hold_.store(Hold::Stopped);
    }
  }
  stopWithDefaultAction(signal);
  if (session != nullptr) session->takeBackAfterStop(false);
}

void TerminalSession::onContinueSignal(int signal) {
  TerminalSession* session = gActiveSession.load();
  if (session == nullptr || session->passToTrainerThread(signal)) return;
  session->takeBackAfterStop(true);
}

void TerminalSession::onResizeSignal(int) {
  if (TerminalSession* session = gActiveSession.load()) session->notifyResize();
}

void TerminalSession::terminalLost() {
  handBackForEnd();
  const sigset_t block = handOverSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
  removeHandlers();
  taken_ = false;
  ::signal(SIGHUP, SIG_DFL);
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  ::pthread_sigmask(SIG_UNBLOCK, &hangup, nullptr);
  ::raise(SIGHUP);
  ::_exit(128 + SIGHUP);
}

}  // namespace keyclack
