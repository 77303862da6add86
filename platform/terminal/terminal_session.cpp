#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/posix/write_all.h"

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

// The slot of a handled signal among the saved actions.
constexpr std::size_t slotOf(int signal) {
  std::size_t slot = 0;
  while (kHandledSignals[slot].number != signal) ++slot;
  return slot;
}

constexpr std::string_view kCursorColourTo = "\x1b]12;";
constexpr std::string_view kStringEnd = "\x1b\\";
// The keyboard protocol's flags for the run, where it is on offer: every key as an escape code
// (8), which carries the keyboard's own Caps Lock, with the text it types (16). Pushed, so
// that the pop gives back whatever was in force.
constexpr std::string_view kPushKeyboardFlags = "\x1b[>24u";
constexpr std::string_view kPopKeyboardFlags = "\x1b[<u";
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

// `bytes`, when they fit.
std::size_t copyInto(char* out, std::size_t capacity, const std::string& bytes) {
  if (bytes.size() > capacity) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

// The default action of a stop signal, for this process alone (a signal sent to it) or its
// whole process group (a job that waits for the terminal, as the system stops one). The
// signal is blocked on entry, as inside its handler.
void stopWithDefaultAction(int signal, bool wholeGroup) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ::sigaction(signal, &standard, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  if (wholeGroup) {
    ::kill(0, signal);
  } else {
    ::raise(signal);
  }
  // The process stops here, unless its process group is orphaned: then the system drops
  // the stop and it goes on at once.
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
    : fd_(fd),
      ownsFd_(ownsFd),
      kind_(profile.kind),
      keypadOn_(profile.keypadTransmitOn),
      keypadOff_(profile.keypadTransmitOff),
      cursorStyleReset_(profile.cursorStyleReset),
      resetsCursorColour_(profile.resetsCursorColour) {
  isTerminal_ = ::isatty(fd_) != 0;
  jobControl_ = isTerminal_ && ::tcgetpgrp(fd_) >= 0;
  // On a monochrome terminal the cells keep its own colours, and so does the cursor.
  cursorColour_ = kind_ == TerminalKind::Xterm && profile.colours == ColourSupport::PcColours;
  drawFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  nullFd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (drawFd_ < 0 || nullFd_ < 0) {
    // Drawing goes straight to the terminal then, held or not.
    for (int* end : {&drawFd_, &nullFd_}) {
      if (*end >= 0) ::close(*end);
      *end = -1;
    }
  }
  if (::pipe2(resizePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    resizePipe_[0] = resizePipe_[1] = -1;
  }
  buildSequences({});
}

TerminalSession::~TerminalSession() {
  giveBack();
  for (int end : {resizePipe_[0], resizePipe_[1], drawFd_, nullFd_}) {
    if (end >= 0) ::close(end);
  }
  if (ownsFd_) ::close(fd_);
}

void TerminalSession::buildSequences(const StartAnswers& found) {
  const TerminalAnswers& answers = found.answers;
  const ColourBack back = found.colourBack;
  // The trainer's grey only where the end can give the colour back: the colour answered and
  // believed, or a reset that is believed or known from the entry.
  const bool believed = back == ColourBack::Answered || back == ColourBack::ResetBelieved;
  const bool setsColour = cursorColour_ && (believed || resetsCursorColour_);
  std::string colour;
  if (back == ColourBack::Answered) {
    colour.append(kCursorColourTo).append(answers.colour).append(kStringEnd);
  } else if (setsColour || back == ColourBack::Reset) {
    colour = kCursorColourReset;
  }
  // The look the terminal answered, else the entry's reset, else its own default: DECSCUSR
  // 0, or the linux console's default size.
  std::string look = "\x1b[?0c";
  if (kind_ == TerminalKind::Xterm) {
    look = answers.style                ? "\x1b[" + std::to_string(*answers.style) + " q"
           : !cursorStyleReset_.empty() ? cursorStyleReset_
                                        : std::string("\x1b[0 q");
  }
  keyboardProtocol_ = answers.keyboardFlags.has_value();
  std::string rest(keyboardProtocol_ ? kPopKeyboardFlags : std::string_view());
  rest.append(kColoursReset).append(kAutowrapOn).append(colour).append(look).append(kShowCursor);
  std::string startRest(keyboardProtocol_ ? kPushKeyboardFlags : std::string_view());
  if (setsColour) startRest.append(kCursorColourSet);
  // Both or neither: a switch turned on must be turned off again.
  const bool keypad = !keypadOn_.empty() && !keypadOff_.empty() &&
                      keypadOn_.size() + startRest.size() <= kMaxSequenceBytes &&
                      keypadOff_.size() + rest.size() <= kMaxSequenceBytes;
  std::string start = keypad ? keypadOn_ : std::string();
  start.append(startRest);
  startLength_ = copyInto(startBytes_, kMaxSequenceBytes, start);
  restoreLength_ =
      copyInto(restoreBytes_, kMaxSequenceBytes, (keypad ? keypadOff_ : std::string()) + rest);
}

void TerminalSession::takeOver() {
  if (taken_) return;
  trainerThread_ = ::pthread_self();
  const sigset_t block = handOverSignalSet();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  installHandlers();
  drawOnTerminal(false);
  taken_ = true;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Started in the background: the terminal stays the shell's until it hands it over. With
  // the stops held off, the foreground found stays ours until the modes are set.
  for (;;) {
    waitUntilForeground();
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    if (inForeground()) break;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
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
    // Type-ahead stays: it is the keyboard queue. Output already sent is not held up either:
    // raw mode leaves output processing alone.
    ::tcsetattr(fd_, TCSANOW, &raw_);
  }
  drawOnTerminal(true);
  hold_.store(Hold::Taken);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void TerminalSession::begin(const StartAnswers& answers) {
  if (!taken_) return;
  const sigset_t block = handOverSignalSet();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  buildSequences(answers);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  writeAll(drawFd(), startBytes_, startLength_);
}

void TerminalSession::giveBack() {
  if (!taken_) return;
  // From here on a continue signal finds the terminal given back, and leaves it so; an ending
  // signal still restores it at once. A terminal handed back for a stop may be another job's.
  if (hold_.exchange(Hold::Returning) == Hold::Taken) {
    if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
    // Waits for room like any drawing, so that the last screen arrives whole.
    writeAll(fd_, restoreBytes_, restoreLength_);
  }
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

std::optional<bool> TerminalSession::keyboardCapsLock() const {
  char flags = 0;
  if (kind_ != TerminalKind::LinuxConsole || !isTerminal_ || ::ioctl(fd_, KDGKBLED, &flags) != 0) {
    return std::nullopt;
  }
  return (flags & K_CAPSLOCK) != 0;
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
  return !jobControl_ || ::tcgetpgrp(fd_) == ::getpgrp();
}

void TerminalSession::waitUntilForeground() {
  while (jobControl_) {
    const pid_t foreground = ::tcgetpgrp(fd_);
    if (foreground == ::getpgrp()) return;
    if (foreground < 0 || !stopUntilContinued()) terminalLost();
  }
}

bool TerminalSession::stopUntilContinued() {
  // Left ignored by whoever started us: nothing would stop, and nothing continue us.
  constexpr std::size_t kSlot = slotOf(SIGTTOU);
  if (!installed_[kSlot]) return false;
  const unsigned before = continues_.load();
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTTOU);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &only, &previous);
  // As the system stops a job that touches the terminal from the background.
  stopWithDefaultAction(SIGTTOU, true);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The continue signal's handler has run by now, if one came: a stop the system dropped
  // (an orphaned process group) leaves the count as it was.
  return continues_.load() != before;
}

bool TerminalSession::reclaim() {
  const Hold now = hold_.load();
  if (now == Hold::Taken) return true;
  if (now != Hold::Stopped || !inForeground()) return false;
  const sigset_t block = handOverSignalSet();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  Hold expected = Hold::Stopped;
  if (hold_.compare_exchange_strong(expected, Hold::Changing)) takeBack();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return hold_.load() == Hold::Taken;
}

void TerminalSession::holdForInput() {
  while (!reclaim() && hold_.load() == Hold::Stopped) waitUntilForeground();
}

// Async-signal-safe.
void TerminalSession::drawOnTerminal(bool on) {
  if (drawFd_ >= 0) ::dup3(on ? fd_ : nullFd_, drawFd_, O_CLOEXEC);
}

// Modes first, at once, then the restore bytes without waiting. Async-signal-safe.
void TerminalSession::handBackAtOnce(bool discardOutput) {
  const int savedErrno = errno;
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  drawOnTerminal(false);
  // The screen output the terminal has not taken: it was not reading, and the restore must
  // fit.
  if (discardOutput) ::tcflush(fd_, TCOFLUSH);
  writeWithoutWaiting(fd_, restoreBytes_, restoreLength_);
  errno = savedErrno;
}

void TerminalSession::handBackForEnd() {
  // A stopped job's terminal was handed back already and may be another job's now.
  const Hold was = hold_.exchange(Hold::Ending);
  if (was == Hold::Taken || was == Hold::Returning) handBackAtOnce(true);
}

void TerminalSession::takeBackAfterStop(bool alsoWhenTaken) {
  Hold was = Hold::Stopped;
  if (!hold_.compare_exchange_strong(was, Hold::Changing)) {
    // Stopped by a signal no program can catch: whoever ran meanwhile may have changed the
    // modes.
    was = Hold::Taken;
    if (!alsoWhenTaken || !hold_.compare_exchange_strong(was, Hold::Changing)) return;
  }
  if (!inForeground()) {
    // Continued in the background: the terminal is another job's until we are brought
    // forward, and nothing is drawn on it meanwhile.
    drawOnTerminal(false);
    hold_.store(Hold::Stopped);
    return;
  }
  takeBack();
}

// Raw mode and the start bytes again, once the terminal is ours; the hold is Changing.
// Async-signal-safe.
void TerminalSession::takeBack() {
  const int savedErrno = errno;
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &raw_);
  drawOnTerminal(true);
  writeWithoutWaiting(fd_, startBytes_, startLength_);
  hold_.store(Hold::Taken);
  errno = savedErrno;
  // The whole grid again, drawn from the model: the screen was another's meanwhile.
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
      session->handBackAtOnce(false);
      session->hold_.store(Hold::Stopped);
    }
  }
  stopWithDefaultAction(signal, false);
  if (session != nullptr) session->takeBackAfterStop(false);
}

void TerminalSession::onContinueSignal(int signal) {
  TerminalSession* session = gActiveSession.load();
  if (session == nullptr) return;
  session->continues_.fetch_add(1);
  if (session->passToTrainerThread(signal)) return;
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
