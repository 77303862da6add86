// The controlling terminal for the run: raw mode and the terminal's own modes (keypad
// transmit, cursor colour), handed back on every way out (the normal end, fatal signals, a
// terminal that went away) and for a stopped job; the size and its changes.
//
// The terminal is touched only while the process group is its foreground one, as a shell's
// job expects: a run started in the background stops as a job until it is brought forward,
// and one continued in the background draws nothing and takes the terminal again once it
// finds itself in the foreground (before each key read and each screen operation), drawing
// the whole screen.
//
// The start and restore bytes follow what the terminal answered at the start
// (terminal_console_modes.h): the end gives back the cursor's style and colour it answered.
// The trainer's cursor colour is set only where it can be given back: where the colour was
// answered and believed, or where the description names the colour's reset. Where the
// terminal offers the keyboard protocol (kitty's), its flags are pushed for the run and
// popped on every way out.
//
// Giving back, on every way out and for a stop, in one order:
//   1. the modes as they were, at once (TCSANOW): nothing after this can leave the terminal
//      raw, even when its output is blocked;
//   2. the restore bytes, one precomputed sequence: keypad transmit off, the keyboard
//      protocol's flags popped, colours reset, autowrap on, the cursor colour and look the
//      terminal had, the cursor shown last. The normal end waits for room to write them; a
//      signal's end or a lost terminal first discards the output the terminal has not
//      taken, so that they fit, and a stop writes what the terminal takes at once and gives
//      up on the rest;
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
#include <optional>
#include <string>

#include "console/text_display.h"
#include "platform/terminal/terminal_answers.h"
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
class TerminalSession final {
 public:
  // The controlling terminal (/dev/tty), or null when the process has none.
  static std::unique_ptr<TerminalSession> openControllingTerminal(const TerminalProfile& profile);

  // Over any descriptor (tests use pseudo-terminals). Mode changes are skipped when it is
  // not a terminal; then size() is the grid's.
  TerminalSession(int fd, bool ownsFd, const TerminalProfile& profile);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The signal handlers, then, once in the foreground, raw mode; at most one session is
  // taken over at a time. The terminal may be asked its questions then, before begin().
  void takeOver();
  // The start bytes (keypad transmit on, the keyboard protocol's flags pushed, the cursor
  // colour) and the restore bytes, by what the terminal answered; the start bytes are
  // written. Once after takeOver().
  void begin(const StartAnswers& answers);
  // The hand-back above, in its order. Idempotent.
  void giveBack();

  // Whether the descriptor is a terminal, whose modes are taken.
  bool isTerminal() const { return isTerminal_; }
  // Whether the trainer's cursor colour is set where it can be given back: on a terminal of
  // xterm's kind that shows the PC colours.
  bool coloursCursor() const { return cursorColour_; }

  // Where keys are read.
  int fd() const { return fd_; }
  // Where drawing goes: the terminal while it is held, nothing while it is another job's
  // (switched with dup2, so that a write caught by a stop cannot go on on another's screen).
  int drawFd() const { return drawFd_ >= 0 ? drawFd_ : fd_; }
  // Whether the terminal is held: taken again here when it is ours once more (the process
  // group is in the foreground), which asks the listener for the whole screen. Never blocks.
  bool reclaim();
  // Before keys are read: held, or stopped as a job until it can be. Returns at once when
  // the terminal is not taken (before takeOver, after giveBack).
  void holdForInput();

  TerminalKind kind() const { return kind_; }
  // Whether the keys come in the keyboard protocol's forms (kitty's), pushed at the take
  // where the terminal answered its flags: each key then tells the keyboard's own Caps Lock.
  // Decided by begin().
  bool keyboardProtocol() const { return keyboardProtocol_; }
  // The keyboard's own Caps Lock, where the terminal tells it (the linux console); empty
  // elsewhere. Never blocks.
  std::optional<bool> keyboardCapsLock() const;
  TerminalSize size() const;

  // Size changes (SIGWINCH, and the terminal taken again) reach the one listener, the display, on
  // the trainer thread: a waiter for keys calls deliverResize() when resizeFd() is readable, and
  // the display before it draws. The listener hears once per burst of changes.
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
    Released,  // not taken yet, or given back at the end
    Taken,
    Changing,   // being taken again or handed back for a stop
    Stopped,    // handed back for a stopped job, or found another job's: taken again in the
                // foreground
    Returning,  // the normal end's hand-back is under way; a signal's end still restores
    Ending,     // a signal's or a lost terminal's hand-back has begun: never taken again
  };

  static void onEndingSignal(int signal);
  static void onFaultSignal(int signal);
  static void onStopSignal(int signal);
  static void onContinueSignal(int signal);
  static void onResizeSignal(int signal);
  bool passToTrainerThread(int signal) const;
  void handBackForEnd();
  void handBackAtOnce(bool discardOutput);
  void takeBackAfterStop(bool alsoWhenTaken);
  void takeBack();
  void drawOnTerminal(bool on);
  bool inForeground() const;
  void waitUntilForeground();
  bool stopUntilContinued();
  void notifyResize();
  void buildSequences(const StartAnswers& found);
  void installHandlers();
  void removeHandlers();

  int fd_;
  bool ownsFd_;
  TerminalKind kind_;
  // From the profile: the keypad switch, and whether the cursor takes the text's colour.
  std::string keypadOn_;
  std::string keypadOff_;
  std::string cursorStyleReset_;
  bool cursorColour_ = false;
  bool resetsCursorColour_ = false;
  bool keyboardProtocol_ = false;
  bool isTerminal_ = false;
  // The descriptor is our controlling terminal, so the foreground rules apply to it.
  bool jobControl_ = false;
  int drawFd_ = -1;
  int nullFd_ = -1;
  // SIGCONTs seen: a stop that none follows was dropped by the system (or never sent), and
  // no shell will bring the job back.
  std::atomic<unsigned> continues_{0};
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
