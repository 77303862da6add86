// The controlling terminal for the run: raw mode and the terminal's own modes (keypad
// transmit, cursor colour), handed back on every way out (the normal end, fatal signals, a
// terminal that went away) and for a stopped job; the size and its changes.
//
// Giving back, on every way out and for a stop, in one order:
//   1. the modes as they were, at once (TCSANOW): nothing after this can leave the terminal
//      raw, even when its output is blocked;
//   2. the restore bytes, one precomputed sequence: keypad transmit off, colours reset,
//      autowrap on, cursor colour reset, the terminal's own cursor look, the cursor shown
//      last. The normal end waits for room to write them; the signal, lost-terminal and stop
//      paths write what the terminal takes at once and give up on the rest;
//   3. the signal handlers (the normal end and a lost terminal only; a signal that ends the
//      program is raised again with its default action).
// Once the hand-back at an end has begun, nothing takes the terminal again.
#pragma once

#include <pthread.h>
#include <termios.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <memory>

#include "base/platform_services.h"
#include "console/text_display.h"
#include "platform/terminal/terminal_profile.h"

namespace keyclack {

struct TerminalSize {
  int rows = kScreenRows;
  int columns = kScreenColumns;
};

// Told on the trainer thread that the terminal changed size, or that it was another job's
// meanwhile (a stopped job continued): either way the whole screen is to be drawn again.
class ResizeListener {
 public:
  virtual void terminalResized() = 0;

 protected:
  ~ResizeListener() = default;
};

// Owns the descriptor's modes between takeOver() and giveBack(). Trainer thread only,
// except the signal handlers, which are async-signal-safe; those for signals sent from
// outside pass them on to the trainer thread, so that they never run beside its drawing.
class TerminalSession final : public ConsoleModes {
 public:
  // The controlling terminal (/dev/tty), or null when the process has none.
  static std::unique_ptr<TerminalSession> openControllingTerminal(const TerminalProfile& profile);

  // Over any descriptor (tests use pseudo-terminals). Mode changes are skipped when it is
  // not a terminal; then size() is the grid's.
  TerminalSession(int fd, bool ownsFd, const TerminalProfile& profile);
  ~TerminalSession() override;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Raw mode, the start bytes (keypad transmit on, the cursor colour) and the signal
  // handlers; at most one session is taken over at a time.
  void takeOver() override;
  // The hand-back above, in its order. Idempotent.
  void giveBack() override;

  int fd() const { return fd_; }
  TerminalKind kind() const { return kind_; }
  TerminalSize size() const;

  // Size changes (SIGWINCH, and SIGCONT) reach the one listener, the display, on the trainer
  // thread: a waiter for keys calls deliverResize() when resizeFd() is readable, and the
  // display before it draws. The listener hears once per burst of changes.
  void setResizeListener(ResizeListener* listener) { resizeListener_ = listener; }
  int resizeFd() const { return resizePipe_[0]; }
  void deliverResize();

  // Reading or writing found the terminal gone: restore what can be, end as on SIGHUP.
  [[noreturn]] void terminalLost();

  // The cursor-shape sequence of a shown look (Underline or HalfBlock) on this terminal.
  static const char* cursorShapeSequence(TerminalKind kind, CursorLook look);
  static constexpr const char* kShowCursor = "\x1b[?25h";
  static constexpr const char* kHideCursor = "\x1b[?25l";

 private:
  // Who holds the terminal; changed by the trainer thread and the signal handlers alike.
  enum class Hold : std::uint8_t {
    Released,  // not taken, or given back at the end
    Taken,
    Changing,  // a handler is taking it again or handing it back for a stop
    Stopped,   // handed back for a stopped job, taken again on continuing
    Ending,    // the hand-back at an end has begun: never taken again
  };

  static void onEndingSignal(int signal);
  static void onFaultSignal(int signal);
  static void onStopSignal(int signal);
  static void onContinueSignal(int signal);
  static void onResizeSignal(int signal);
  bool passToTrainerThread(int signal) const;
  void handBackForEnd();
  void handBackAtOnce();
  void takeBackAfterStop(bool alsoWhenTaken);
  bool inForeground() const;
  void notifyResize();
  void buildSequences(const TerminalProfile& profile);
  void installHandlers();
  void removeHandlers();

  int fd_;
  bool ownsFd_;
  TerminalKind kind_;
  bool isTerminal_ = false;
  bool taken_ = false;
  pthread_t trainerThread_{};
  termios saved_{};
  termios raw_{};
  bool haveSaved_ = false;
  std::atomic<Hold> hold_{Hold::Released};
  std::atomic<bool> resizePending_{false};
  int resizePipe_[2] = {-1, -1};
  ResizeListener* resizeListener_ = nullptr;
  // Precomputed so the signal paths only write bytes.
  static constexpr std::size_t kMaxSequenceBytes = 128;
  char startBytes_[kMaxSequenceBytes] = {};
  std::size_t startLength_ = 0;
  char restoreBytes_[kMaxSequenceBytes] = {};
  std::size_t restoreLength_ = 0;
  static constexpr std::size_t kHandledSignalCount = 14;
  struct sigaction savedActions_[kHandledSignalCount] = {};
  bool installed_[kHandledSignalCount] = {};
  // Lets a stack overflow still reach the restore.
  std::unique_ptr<char[]> altStack_;
  stack_t savedAltStack_{};
  bool altStackSet_ = false;
};

}  // namespace keyclack
