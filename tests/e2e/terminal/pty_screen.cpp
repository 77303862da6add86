/*
 * Runs a program on a pseudo-terminal of its own and shows what it wrote as an emulated screen,
 * raw bytes, terminal modes and an exit status. The constructor sets up the libvterm emulator,
 * opens the terminal and forks the program. Nothing is read in the background: pump moves bytes
 * from the terminal through feed into both the raw output and the emulator, so tests see the state
 * of the last wait. reap records the end once in status_, which the exit queries decode and the
 * signal senders check first. For a job, a leader process sits between test and program and
 * reports through a pipe. runDetached stands apart, running a program with no terminal at all.
 */
#include "tests/e2e/terminal/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace keyclack::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Picks the length by the size of the code point, then spreads its bits six to each following
// byte. U+20AC takes the three-byte branch: 0xE0|2, 0x80|0x02, 0x80|0x2C, which is E2 82 AC.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A colour given as RGB is matched back to the 16-colour palette, so that tests can speak
// of palette indices whichever way the emulator stored it.
int paletteIndex(VTermState* state, VTermColor color, bool foreground) {
  // Default is a flag kept beside the colour's value, so it is asked first; otherwise a default
  // colour would come back as whichever palette entry it resembles.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
    return kDefaultColor;
  }
  if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx;
  // Entries are tried in rising order, so of two with the same RGB the lower index is returned.
  for (int index = 0; index < 256; ++index) {
    VTermColor entry;
    vterm_state_get_palette_color(state, index, &entry);
    if (entry.rgb.red == color.rgb.red && entry.rgb.green == color.rgb.green &&
        entry.rgb.blue == color.rgb.blue) {
      return index;
    }
  }
  return -2;  // an RGB colour outside the palette
}

// Resets the descriptor to -1, which the rest of the code reads as closed, so a second call does
// nothing and a reused number is not closed by mistake.
void closeQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The pointers reach into the given strings, which must outlive them unchanged. The callers build
// them before fork because the child may not allocate; the closing null is what execve needs to
// find the end.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp) {
  // Ignored signals and the signal mask both survive exec, so each is put back here; without that
  // the program would inherit the test runner's, or the SIGTTOU block that leadJob sets. sigaction
  // refuses SIGKILL and SIGSTOP, which does no harm.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Leaves the program just descriptors 0 to 2. A copy of a pipe end or of the terminal's master
  // kept open here could hide an end-of-file or a hang-up.
  close_range(3, ~0U, 0);
  execve(program, argv, envp);
  // Goes to standard error, so on a pseudo-terminal the text turns up on the emulated screen.
  static const char message[] = "e2e harness: exec failed\n";
  (void)!write(2, message, sizeof message - 1);
  _exit(127);
}

// The session leader of a job, as a job-control shell is: puts the program in a process group
// of its own, in the foreground unless it starts in the background; reports its pid, then
// every stop, continue and its end as waitpid gives them; takes the terminal back when the
// job stops, and hands it to the job on the command 'f' (fg of a running job: no signal) or
// 'F' (fg of a stopped one: then SIGCONT to its group), reporting kHandedOver when done.
// Only async-signal-safe calls after fork.
// Never a status waitpid gives.
constexpr int kHandedOver = -1;

// Each turn of the loop looks first for a command, then for a change in the job. The first report
// is the job's pid, which the constructor reads before it returns; the later ones are single ints,
// read by drainJobReports.
[[noreturn]] void leadJob(int report, int commands, bool inBackground, const char* program,
                          char* const* argv, char* const* envp) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);  // so that handing the terminal over is allowed
  const pid_t job = fork();
  if (job < 0) _exit(125);
  if (job == 0) {
    close(report);
    close(commands);
    setpgid(0, 0);
    // The SIGTTOU block inherited through fork still holds here, so a group that is not yet in the
    // foreground may take the terminal. execChild lifts the block afterwards.
    if (!inBackground) tcsetpgrp(0, getpid());
    execChild(program, argv, envp);
  }
  // Done by both parent and child, since either may run first: the group then exists before the
  // pid is reported and before any command is sent to it.
  setpgid(job, job);
  (void)!write(report, &job, sizeof job);
  for (;;) {
    pollfd command{commands, POLLIN, 0};
    // The one-millisecond limit also paces the waitpid below. With the descriptor at -1 poll
    // ignores the entry and leaves revents at 0.
    poll(&command, 1, 1);
    if (command.revents != 0) {
      char c = 0;
      if (read(commands, &c, 1) != 1) {
        close(commands);
        commands = -1;  // the test has gone; poll then only waits
      } else if (c == 'f' || c == 'F') {
        // The terminal changes hands before SIGCONT; a job woken while still in the background
        // could be stopped again as soon as it read from the terminal.
        tcsetpgrp(0, job);
        if (c == 'F') kill(-job, SIGCONT);
        const int handedOver = kHandedOver;
        (void)!write(report, &handedOver, sizeof handedOver);
      }
    }
    int status = 0;
    if (waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED) != job) continue;
    // The terminal is taken back before the stop is reported, so a test that has seen the stop
    // finds the job already in the background.
    if (WIFSTOPPED(status)) tcsetpgrp(0, getpgrp());
    (void)!write(report, &status, sizeof status);
    // The leader ends just after writing the job's final status, which lets reap take the last
    // report as the program's end.
    if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
  }
}

// A file that cannot be opened gives an empty string, which stopped and blockedWriting take as a
// no.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The file is unlinked at once and lives only as long as its descriptors. The offset goes back to
// 0 because the program shares it and would otherwise start at the end.
int makeStdinFile(const std::string& bytes) {
  char path[] = "/tmp/keyclack-e2e-stdin-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) fail("mkstemp");
  unlink(path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write");
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

// Built from nothing rather than from the runner's environment, so results do not depend on who
// runs the tests. An empty term leaves TERM unset, which is not the same as setting it empty.
std::vector<std::string> cleanEnvironment(const std::string& term) {
  std::vector<std::string> environment = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8",
      // Silent by choice: no device is tried, so none is missed at the end either; and were
      // one tried, no server is there.
      "KEYCLACK_AUDIO=none", "PULSE_SERVER=unix:/nonexistent/keyclack-e2e"};
  if (!term.empty()) environment.push_back("TERM=" + term);
  return environment;
}

// Returns an empty string when the modes agree; otherwise each changed field is named with both
// values, as in "c_lflag 0x8a3b -> 0x8a31; ", so a failed comparison explains itself.
std::string termiosDifferences(const termios& before, const termios& after) {
  std::ostringstream out;
  auto field = [&](const char* name, unsigned long a, unsigned long b) {
    if (a != b) out << name << " 0x" << std::hex << a << " -> 0x" << b << std::dec << "; ";
  };
  field("c_iflag", before.c_iflag, after.c_iflag);
  field("c_oflag", before.c_oflag, after.c_oflag);
  field("c_cflag", before.c_cflag, after.c_cflag);
  field("c_lflag", before.c_lflag, after.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    std::string name = "c_cc[" + std::to_string(i) + "]";
    field(name.c_str(), before.c_cc[i], after.c_cc[i]);
  }
  field("ispeed", cfgetispeed(&before), cfgetispeed(&after));
  field("ospeed", cfgetospeed(&before), cfgetospeed(&after));
  return out.str();
}

// Plain static functions, as the C library needs. The user pointer is the PtyScreen registered in
// its constructor, so that object must stay at the same address while the emulator lives.
struct VtermCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<PtyScreen*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        self->cursorVisible_ = value->boolean;
        break;
      case VTERM_PROP_CURSORSHAPE:
        self->cursorShape_ =
            value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::underline
            : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::bar
                                                               : CursorShape::block;
        break;
      case VTERM_PROP_ALTSCREEN:
        // Only ever set: a program that switches to the alternate screen and back again is still
        // caught.
        if (value->boolean) self->altScreenEverUsed_ = true;
        break;
      default:
        break;
    }
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<PtyScreen*>(user)->bells_;
    return 1;
  }
  // The emulator's answers to queries (cursor position, device attributes) go back to the
  // program as a real terminal's would.
  static void output(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<PtyScreen*>(user);
    // Runs inside vterm_input_write, so an answer is sent while feed is still handling the
    // question. It is held back for a silent terminal and for one with scripted answers, which
    // would otherwise answer twice.
    if (self->master_ >= 0 && self->answers_) self->send(std::string_view(bytes, length));
  }
};

namespace {
// Cells are read on demand through cell(), so reports of damage, movement and scrolling are left
// out.
const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = &VtermCallbacks::settermprop,
    .bell = &VtermCallbacks::bell,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};
}  // namespace

// Anything that allocates or can throw is done before the fork, leaving the child little more than
// system calls. Scripted answers switch the emulator's own off.
PtyScreen::PtyScreen(const Launch& launch)
    : rows_(launch.rows),
      columns_(launch.columns),
      answers_(launch.terminalAnswers && launch.answersInstead.empty()),
      answersInstead_(launch.answersInstead) {
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtermCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  // Enabled so that a switch to it is reported, and so caught.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // Comes after the callbacks are set, so the cursor's initial visibility and shape reach the
  // members through settermprop.
  vterm_screen_reset(screen_, 1);

  int slave = -1;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  // The size is given at opening, so the program's first query already finds it.
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) fail("openpty");
  // The kernel's cooked defaults, as a shell leaves them on a UTF-8 terminal.
  termios modes{};
  tcgetattr(slave, &modes);
  modes.c_iflag |= IUTF8;
  tcsetattr(slave, TCSANOW, &modes);
  // The reference for later mode comparisons, and what setShellModes puts back.
  tcgetattr(master_, &termiosAtStart_);

  int stdinFd = -1;
  if (launch.stdinMode == StdinMode::file) {
    stdinFd = makeStdinFile(launch.stdinBytes);
  } else if (launch.stdinMode == StdinMode::pipe) {
    int ends[2];
    if (pipe(ends) != 0) fail("pipe");
    // Written before any reader exists, so the bytes must fit in the pipe's buffer or this blocks.
    // Closing the write end afterwards gives the program an end-of-file once it has read them.
    if (write(ends[1], launch.stdinBytes.data(), launch.stdinBytes.size()) !=
        static_cast<ssize_t>(launch.stdinBytes.size())) {
      fail("write");
    }
    close(ends[1]);
    stdinFd = ends[0];
  }
  int childStdout = -1;
  if (launch.stdoutMode == StdoutMode::file) {
    char path[] = "/tmp/keyclack-e2e-stdout-XXXXXX";
    childStdout = mkstemp(path);
    if (childStdout < 0) fail("mkstemp");
    // Kept by name so that capturedStdout can read it afresh; the destructor removes it.
    stdoutPath_ = path;
  } else if (launch.stdoutMode == StdoutMode::pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
    stdoutFd_ = ends[0];
    childStdout = ends[1];
    // Affects the test's reading end alone; the program's writes to its own end still block as
    // usual.
    fcntl(stdoutFd_, F_SETFL, O_NONBLOCK);
  }

  std::vector<std::string> argvStrings{launch.program};
  argvStrings.insert(argvStrings.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> envStrings = cleanEnvironment(launch.term);
  // An extra entry replaces a clean one of the same name (a real sound server, say).
  for (const std::string& extra : launch.extraEnvironment) {
    // The name keeps its equals sign, so "TERM=vt100" replaces "TERM=xterm" but would leave
    // "TERMINFO=/x" alone.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& e) { return e.starts_with(name); });
    envStrings.push_back(extra);
  }
  auto argv = pointersTo(argvStrings);
  auto envp = pointersTo(envStrings);
  int report[2] = {-1, -1};
  int commands[2] = {-1, -1};
  if (launch.asJob && (pipe2(report, O_CLOEXEC) != 0 || pipe2(commands, O_CLOEXEC) != 0)) {
    fail("pipe");
  }

  startedAt_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    close(master_);
    // Starts a new session with the slave as controlling terminal and as descriptors 0 to 2, so
    // the redirections must follow it. Standard error stays on the terminal. Exit codes tell the
    // harness's failures apart: 125 for the leader's fork, 126 here, 127 for exec.
    if (login_tty(slave) != 0) _exit(126);
    if (stdinFd >= 0) dup2(stdinFd, 0);
    if (childStdout >= 0) dup2(childStdout, 1);
    if (launch.asJob) {
      close(report[0]);
      close(commands[1]);
      leadJob(report[1], commands[0], launch.inBackground, launch.program.c_str(), argv.data(),
              envp.data());
    }
    execChild(launch.program.c_str(), argv.data(), envp.data());
  }
  // reapPid_ is the direct child, the only one waitpid can collect; for a job, pid_ is then
  // replaced by the program's own pid.
  reapPid_ = pid_;
  if (launch.asJob) {
    // Closed before the read below, so that a leader that dies early gives an end-of-file instead
    // of a wait without end.
    close(report[1]);
    close(commands[0]);
    jobReport_ = report[0];
    jobCommands_ = commands[1];
    if (read(jobReport_, &pid_, sizeof pid_) != static_cast<ssize_t>(sizeof pid_)) {
      fail("the job's leader reported no job");
    }
    fcntl(jobReport_, F_SETFL, O_NONBLOCK);
  }
  // While the test held a slave descriptor, reading the master would never fail with EIO and the
  // program's closing of the terminal would go unseen.
  close(slave);
  closeQuietly(stdinFd);
  closeQuietly(childStdout);
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

// Kills only while no end has been recorded, since a collected pid may belong to another process.
// The group is killed for the program's children, and the pid itself in case the group does not
// exist yet; a leader is killed separately and is the one waited for.
PtyScreen::~PtyScreen() {
  if (!status_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    if (reapPid_ != pid_) kill(reapPid_, SIGKILL);
    int status = 0;
    waitpid(reapPid_, &status, 0);
  }
  closeQuietly(jobReport_);
  closeQuietly(jobCommands_);
  closeQuietly(master_);
  closeQuietly(stdoutFd_);
  if (!stdoutPath_.empty()) unlink(stdoutPath_.c_str());
  vterm_free(vt_);
}

// The master does not block, so a write may take part of the bytes; the rest is tried again,
// waiting up to 100 ms at a time for room.
void PtyScreen::send(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{master_, POLLOUT, 0};
      poll(&out, 1, 100);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the terminal is gone; nothing to type into
    }
  }
}

void PtyScreen::feed(const char* bytes, std::size_t length) {
  output_.append(bytes, length);
  vterm_input_write(vt_, bytes, length);
  if (answersInstead_.empty()) return;
  // Searches the collected output rather than the new bytes, so a question split between two reads
  // is still found, and searchedTo_ keeps one from being answered twice. The last answer repeats:
  // with three scripted, the fourth question gets the third again.
  for (std::size_t at = output_.find("\x1b[c", searchedTo_); at != std::string::npos;
       at = output_.find("\x1b[c", searchedTo_)) {
    searchedTo_ = at + 3;
    send(answersInstead_[std::min(questionsAnswered_++, answersInstead_.size() - 1)]);
  }
}

void PtyScreen::drainStdoutPipe() {
  if (stdoutFd_ < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
    if (n > 0) {
      stdoutPipeBytes_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      closeQuietly(stdoutFd_);
      return;
    } else {
      if (errno != EAGAIN && errno != EINTR) closeQuietly(stdoutFd_);
      return;
    }
  }
}

// Returns true only when terminal bytes arrived; job reports and piped stdout are taken in too but
// do not count. With reading_ off the terminal is left unread, so a program that writes enough
// fills it and blocks.
bool PtyScreen::pump(milliseconds timeout) {
  drainJobReports();
  pollfd fds[2];
  nfds_t count = 0;
  const bool readMaster = reading_ && !masterHungUp_ && master_ >= 0;
  if (readMaster) fds[count++] = {master_, POLLIN, 0};
  if (stdoutFd_ >= 0) fds[count++] = {stdoutFd_, POLLIN, 0};
  if (count == 0) {
    // With nothing to poll, a short sleep keeps the callers' loops from spinning.
    std::this_thread::sleep_for(std::min(timeout, milliseconds(2)));
    return false;
  }
  int ready = poll(fds, count, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  bool got = false;
  if (readMaster) {
    char buffer[8192];
    for (;;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        feed(buffer, static_cast<std::size_t>(n));
        got = true;
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        break;
      } else {
        masterHungUp_ = true;  // EIO: every slave descriptor is closed
        break;
      }
    }
  }
  drainStdoutPipe();
  return got;
}

void PtyScreen::drainJobReports() {
  int status = 0;
  while (jobReport_ >= 0 &&
         read(jobReport_, &status, sizeof status) == static_cast<ssize_t>(sizeof status)) {
    // Counted apart, so that lastJobStatus_ holds nothing but statuses from waitpid.
    if (status == kHandedOver) {
      ++handOvers_;
      continue;
    }
    if (WIFSTOPPED(status)) ++jobStops_;
    if (WIFCONTINUED(status)) ++jobContinues_;
    lastJobStatus_ = status;
  }
}

// Once the end is recorded, later calls return true without waiting again. For a job the leader's
// own status says nothing of the program, so the last reported one takes its place.
bool PtyScreen::reap(bool block) {
  if (status_) return true;
  int status = 0;
  pid_t done = waitpid(reapPid_, &status, block ? 0 : WNOHANG);
  if (done != reapPid_) return false;
  if (jobReport_ >= 0) {
    // The leader has gone, its reports all written: the last is the job's end.
    drainJobReports();
    status = lastJobStatus_;
  }
  closeQuietly(jobReport_);
  status_ = status;
  return true;
}

bool PtyScreen::waitFor(const std::function<bool(const PtyScreen&)>& condition,
                        milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so a condition already true succeeds even with a zero timeout, and
    // the bytes of the last pump are still judged.
    if (condition(*this)) return true;
    // Once the terminal is closed the screen cannot change any more.
    if (masterHungUp_) return false;
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return false;
    // The cast cuts off fractions, so 5.7 ms left becomes 5; the extra millisecond carries the
    // wait past the deadline rather than just short of it.
    pump(left + milliseconds(1));
  }
}

// Returns the raw waitpid status, or nothing on timeout. A clean exit is a held 0, so test whether
// there is a value, not the value itself.
std::optional<int> PtyScreen::waitForExit(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (reap(false)) {
      // Whatever the program wrote before it ended still belongs on the screen.
      while (reading_ && !masterHungUp_ && master_ >= 0 && pump(milliseconds(0))) {
      }
      drainStdoutPipe();
      return status_;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return std::nullopt;
    // Short turns, because the program's end need not wake poll: another process may still hold
    // the terminal open.
    pump(std::min(left, milliseconds(10)));
  }
}

// Empty while no end has been recorded and also when a signal ended the program; terminatingSignal
// is its counterpart.
std::optional<int> PtyScreen::exitCode() const {
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::optional<int> PtyScreen::terminatingSignal() const {
  if (!status_ || !WIFSIGNALED(*status_)) return std::nullopt;
  return WTERMSIG(*status_);
}

void PtyScreen::signal(int number) {
  if (!status_) kill(pid_, number);
}

void PtyScreen::signalGroup(int number) {
  // The program leads its own group in both modes, through login_tty or through setpgid, so the
  // negative pid reaches it and the children that stayed in the group.
  if (!status_) kill(-pid_, number);
}

void PtyScreen::foregroundJob(bool continueIt) {
  if (jobCommands_ < 0 || write(jobCommands_, continueIt ? "F" : "f", 1) != 1) {
    fail("the job's leader");
  }
  // The first argument is a reference to the live counter and the second a fixed target. The
  // counter moves only inside pump, so a quick reply cannot slip in before the target is worked
  // out.
  if (!waitForJobCount(handOvers_, handOvers_ + 1, milliseconds(3000))) {
    fail("the job's leader did not hand the terminal over");
  }
}

// seen must refer to a counter that pump updates; a copy would never change and the wait would run
// to its deadline.
bool PtyScreen::waitForJobCount(const int& seen, int count, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (seen < count) {
    if (exited() || Clock::now() >= deadline) return false;
    pump(milliseconds(10));
  }
  return true;
}

void PtyScreen::setShellModes() {
  if (master_ < 0 || tcsetattr(master_, TCSANOW, &termiosAtStart_) != 0) fail("tcsetattr");
}

bool PtyScreen::stopped() const {
  const std::string stat = readWholeFile("/proc/" + std::to_string(pid_) + "/stat");
  // "pid (name) state ...": the name may hold anything, so the state follows the last ')'.
  const std::size_t close = stat.rfind(')');
  // In "12 (a) b) T 1" the last ')' is at index 8 and the state at index 10.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// Asks /proc because reap waits without WUNTRACED and so never hears of a stop.
bool PtyScreen::waitUntilStopped(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!stopped()) {
    if (exited() || reap(false) || Clock::now() >= deadline) return false;
    pump(milliseconds(10));
  }
  // What it wrote before it stopped belongs on the screen.
  while (reading_ && !masterHungUp_ && master_ >= 0 && pump(milliseconds(0))) {
  }
  return true;
}

bool PtyScreen::blockedWriting() const {
  // The first field is the number of the system call the main thread is in.
  const std::string call = readWholeFile("/proc/" + std::to_string(pid_) + "/syscall");
  // Outside a system call the file holds a word such as "running", which atol turns into 0, not
  // the number of write.
  return !call.empty() && std::atol(call.c_str()) == SYS_write;
}

void PtyScreen::writeFromAnotherProgram(std::string_view bytes) {
  char name[128];
  if (master_ < 0 || ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
  // Opens the same terminal from the test's side; O_NOCTTY keeps it from becoming the test's
  // controlling terminal. The bytes reach the screen at the next pump, like the program's own.
  const int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("open the terminal");
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write");
  close(fd);
}

// Both sides need the new size: the emulator to place what is drawn, the kernel to tell the
// program.
void PtyScreen::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

// Closing the master makes the kernel hang up the program's terminal. The flag ends later screen
// waits, while the screen drawn so far stays readable.
void PtyScreen::hangUp() {
  closeQuietly(master_);
  masterHungUp_ = true;
}

// Rows and columns count from 1 here and from 0 in libvterm. An untouched cell reads as a space;
// the right half of a wide character, marked -1, reads as empty text so that text() gives the
// character once.
Cell PtyScreen::cell(int row, int column) const {
  VTermScreenCell raw{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
  Cell result;
  if (raw.chars[0] == 0) {
    result.text = " ";
  } else if (raw.chars[0] != static_cast<uint32_t>(-1)) {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
      appendUtf8(result.text, raw.chars[i]);
    }
  }
  result.fg = paletteIndex(state_, raw.fg, true);
  result.bg = paletteIndex(state_, raw.bg, false);
  result.reverse = raw.attrs.reverse;
  // Gives the colours as seen: foreground 7 on background 0 in reverse comes back as 0 on 7, with
  // reverse still set.
  if (result.reverse) std::swap(result.fg, result.bg);
  result.blink = raw.attrs.blink;
  return result;
}

// length counts cells, not bytes, and the range is cut at the right edge.
std::string PtyScreen::text(int row, int column, int length) const {
  std::string out;
  for (int c = column; c < column + length && c <= columns_; ++c) out += cell(row, c).text;
  return out;
}

std::string PtyScreen::row(int row) const {
  std::string out = text(row, 1, columns_);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is erased and
  // the result is empty.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

Cursor PtyScreen::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(state_, &position);
  return Cursor{position.row + 1, position.col + 1, cursorVisible_, cursorShape_};
}

std::string PtyScreen::dump() const {
  std::ostringstream out;
  Cursor where = cursor();
  out << "cursor row " << where.row << " col " << where.column
      << (where.visible ? " visible" : " hidden") << " shape "
      << (where.shape == CursorShape::underline ? "underline"
          : where.shape == CursorShape::bar     ? "bar"
                                                : "block")
      << (exited() ? " (program ended)" : "") << "\n";
  for (int r = 1; r <= rows_; ++r) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", r);
    out << label << row(r) << "\n";
  }
  return out.str();
}

// Looks at the pen the next character would be drawn with, not at any cell, and at its colours,
// blink and reverse only.
bool PtyScreen::penIsDefault() const {
  VTermValue fg{}, bg{}, blink{}, reverse{};
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &blink);
  vterm_state_get_penattr(state_, VTERM_ATTR_REVERSE, &reverse);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         !blink.boolean && !reverse.boolean;
}

termios PtyScreen::currentTermios() const {
  termios now{};
  // On Linux the master answers with the slave's modes, and keeps them after the program
  // has closed its side.
  if (master_ < 0 || tcgetattr(master_, &now) != 0) {
    // Thrown directly rather than through fail, since with the master already closed errno would
    // say nothing about it.
    throw std::runtime_error("the terminal is closed; its modes cannot be read");
  }
  return now;
}

// Empty when stdout was left on the terminal, where output() has it instead.
std::string PtyScreen::capturedStdout() {
  if (!stdoutPath_.empty()) return readWholeFile(stdoutPath_);
  drainStdoutPipe();
  return stdoutPipeBytes_;
}

DetachedResult runDetached(const std::string& program, const std::string& stdinBytes,
                           milliseconds timeout) {
  int stdinFd = makeStdinFile(stdinBytes);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe");
  std::vector<std::string> argvStrings{program};
  std::vector<std::string> envStrings = cleanEnvironment("xterm-256color");
  auto argv = pointersTo(argvStrings);
  auto envp = pointersTo(envStrings);

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setsid();  // a new session has no controlling terminal
    dup2(stdinFd, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execChild(program.c_str(), argv.data(), envp.data());
  }
  close(stdinFd);
  // The test's copies of the write ends must go, or the reads below would never see an
  // end-of-file.
  close(outPipe[1]);
  close(errPipe[1]);

  DetachedResult result;
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&result.stdoutBytes, &result.stderrBytes};
  auto deadline = Clock::now() + timeout;
  // Both pipes are read in one loop, so a program that fills one cannot stall while the test waits
  // on the other.
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    pollfd polls[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        // Maps a poll slot back to its pipe: once stdout has closed, slot 0 is stderr and which[0]
        // is 1.
        which[count] = i;
        polls[count++] = {fds[i], POLLIN, 0};
      }
    }
    if (poll(polls, count, static_cast<int>(left.count()) + 1) <= 0) continue;
    for (nfds_t k = 0; k < count; ++k) {
      if (!polls[k].revents) continue;
      int i = which[k];
      char buffer[4096];
      ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeQuietly(fds[i]);
      }
    }
  }
  closeQuietly(fds[0]);
  closeQuietly(fds[1]);
  int status = 0;
  // The pipes close only when the program (and anything it left behind) has gone; a
  // program that closed them early and lingers is killed at the deadline.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  // Set only for a program that ended by itself in time; after a timeout or a fatal signal
  // exitCode keeps its initial value.
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace keyclack::e2e
