// A program run in a pseudo-terminal whose output is read back through a terminal emulator
// (libvterm), so that tests see cells, colours and the cursor as a user would. Also runs a
// program with no controlling terminal at all, for the cases without a console.
//
// Nothing here is thread-safe: every member is for the one test thread. Waits block the
// caller, reading the program's output, until their condition holds or the deadline passes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace keyclack::e2e {

using std::chrono::milliseconds;

// Raw key sequences as an xterm sends them.
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kCtrlT = "\x14";
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kInsert = "\x1b[2~";
inline constexpr std::string_view kDelete = "\x1b[3~";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kCtrlLeft = "\x1b[1;5D";
inline constexpr std::string_view kCtrlRight = "\x1b[1;5C";
inline constexpr std::string_view kCtrlEnd = "\x1b[1;5F";
}  // namespace keys

// The colour of a cell: an index into the terminal's palette, or kDefaultColor when the
// program left the terminal's own default in place.
inline constexpr int kDefaultColor = -1;

struct Cell {
  std::string text;  // UTF-8 of the cell's character; a never-written cell is a space
  int fg = kDefaultColor;
  int bg = kDefaultColor;  // reverse video already applied: these are the colours seen
  bool reverse = false;    // shown in reverse video
  bool blink = false;
};

enum class CursorShape { block, underline, bar };

struct Cursor {
  int row = 1;  // 1-based, as on the trainer's screen
  int column = 1;
  bool visible = true;
  CursorShape shape = CursorShape::block;
};

enum class StdinMode { terminal, file, pipe };
enum class StdoutMode { terminal, file, pipe };

struct Launch {
  std::string program;
  std::vector<std::string> arguments;         // after argv[0]
  std::string term = "xterm-256color";        // empty: no TERM at all
  std::vector<std::string> extraEnvironment;  // "NAME=value", added to or replacing the clean set
  int rows = 25;
  int columns = 80;
  StdinMode stdinMode = StdinMode::terminal;
  std::string stdinBytes;  // what a redirected standard input holds
  StdoutMode stdoutMode = StdoutMode::terminal;
  // As a job-control shell runs a command: in a process group of its own, in the
  // foreground, under a session leader that stays. Only then do stop signals stop it (the
  // system ignores them in a process group that no shell could continue).
  bool asJob = false;
  // A job started in the background (`keyclack &`): its leader keeps the terminal.
  bool inBackground = false;
  // The emulator answers the program's questions (device attributes, the cursor style), as
  // a real terminal does; false for one that stays silent.
  bool terminalAnswers = true;
  // Instead of the emulator's own answers, the answers of another terminal: to each
  // device-attributes question the next of these (the last again once they run out).
  std::vector<std::string> answersInstead;
};

// The environment every launch starts from: nothing inherited, no real audio.
std::vector<std::string> cleanEnvironment(const std::string& term);

// Field-by-field differences, as `stty -g` would show them; empty when equal.
std::string termiosDifferences(const termios& before, const termios& after);

class PtyScreen {
 public:
  explicit PtyScreen(const Launch& launch);
  ~PtyScreen();  // kills the program if it still runs
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  pid_t pid() const { return pid_; }
  // When the program was started: just before the fork that runs it.
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Writes the bytes to the terminal as typed keys; does not wait for an answer.
  void send(std::string_view bytes);
  // Blocks until `condition` holds for the screen; false at the deadline.
  bool waitFor(const std::function<bool(const PtyScreen&)>& condition,
               milliseconds timeout = milliseconds(3000));
  // Blocks until the program ends; its exit status (as waitpid gives it) or nothing at the
  // deadline.
  std::optional<int> waitForExit(milliseconds timeout);
  bool exited() const { return status_.has_value(); }
  // Exit code of a normal exit; nothing while running or when ended by a signal.
  std::optional<int> exitCode() const;
  std::optional<int> terminatingSignal() const;

  void signal(int number);
  // To the job's whole process group, as the terminal sends Ctrl-Z's SIGTSTP and a shell's
  // bg its SIGCONT.
  void signalGroup(int number);
  // A job's leader hands it the terminal, as a shell's fg does: with a continue signal to its
  // group after, for a stopped job, or none, for one that runs already. Returns once done.
  void foregroundJob(bool continueIt);
  // How often the job's leader saw it stop and continue (the leader takes the terminal back
  // on each stop, as a shell does).
  int jobStops() const { return jobStops_; }
  int jobContinues() const { return jobContinues_; }
  // Read the program's output until the job has stopped, or continued, `count` times in all;
  // false at the deadline.
  bool waitForJobStops(int count, milliseconds timeout) {
    return waitForJobCount(jobStops_, count, timeout);
  }
  bool waitForJobContinues(int count, milliseconds timeout) {
    return waitForJobCount(jobContinues_, count, timeout);
  }
  // The terminal's modes as they were before the program ran, as a shell sets its own for
  // its prompt.
  void setShellModes();
  // Whether the program is stopped (job control), as the system reports it.
  bool stopped() const;
  // Reads the program's output until it is stopped; false at the deadline.
  bool waitUntilStopped(milliseconds timeout);
  // The terminal stops reading the program's output, as a frozen terminal window does, until
  // resumeReading(); waits then only watch the process.
  void stopReading() { reading_ = false; }
  void resumeReading() { reading_ = true; }
  // Whether the program is held in a write to the terminal that the terminal does not take.
  bool blockedWriting() const;
  // Bytes written by another program on the same terminal (a shell while the job is
  // stopped): they reach the screen as the program's own would.
  void writeFromAnotherProgram(std::string_view bytes);
  // Gives the terminal a new size, as when its window is resized: the emulator keeps what
  // fits and the program is told.
  void resize(int rows, int columns);
  // Closes the terminal's master side, as when a terminal window goes away. Afterwards only
  // waitForExit and the exit accessors are of use.
  void hangUp();

  // Row and column are 1-based.
  Cell cell(int row, int column) const;
  std::string text(int row, int column, int length) const;
  std::string row(int row) const;  // trailing blanks dropped
  Cursor cursor() const;
  bool altScreenEverUsed() const { return altScreenEverUsed_; }
  int bells() const { return bells_; }
  std::size_t bytesWritten() const { return output_.size(); }  // by the program, to the pty
  const std::string& output() const { return output_; }        // those bytes, as written
  // The screen as text with the cursor, for failure messages.
  std::string dump() const;
  // The terminal's current pen is the default one: the program reset its colours.
  bool penIsDefault() const;

  const termios& termiosAtStart() const { return termiosAtStart_; }
  termios currentTermios() const;
  // Whatever the program wrote to a redirected standard output so far.
  std::string capturedStdout();

 private:
  friend struct VtermCallbacks;

  bool pump(milliseconds timeout);
  void feed(const char* bytes, std::size_t length);
  void drainStdoutPipe();
  void drainJobReports();
  bool waitForJobCount(const int& seen, int count, milliseconds timeout);
  bool reap(bool block);

  int rows_;
  int columns_;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point startedAt_;
  pid_t reapPid_ = -1;  // the session leader of a job; else the program itself
  int jobReport_ = -1;  // a job's leader reports the program's pid, then its status changes
  int jobCommands_ = -1;
  int jobStops_ = 0;
  int jobContinues_ = 0;
  int handOvers_ = 0;
  int lastJobStatus_ = 0;
  bool reading_ = true;
  bool answers_ = true;
  std::vector<std::string> answersInstead_;
  std::size_t questionsAnswered_ = 0;
  std::size_t searchedTo_ = 0;
  int master_ = -1;
  int stdoutFd_ = -1;  // file or pipe read end, when standard output is redirected
  std::string stdoutPath_;
  std::string stdoutPipeBytes_;
  bool masterHungUp_ = false;
  std::optional<int> status_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  termios termiosAtStart_{};
  bool cursorVisible_ = true;
  CursorShape cursorShape_ = CursorShape::block;
  bool altScreenEverUsed_ = false;
  int bells_ = 0;
  std::string output_;
};

// A program run with no controlling terminal: a new session, standard input from a file
// holding `stdinBytes`, standard output and error into pipes.
struct DetachedResult {
  std::optional<int> exitCode;  // nothing if killed at the deadline or by a signal
  bool timedOut = false;
  std::string stdoutBytes;
  std::string stderrBytes;
};
DetachedResult runDetached(const std::string& program, const std::string& stdinBytes,
                           milliseconds timeout);

}  // namespace keyclack::e2e
