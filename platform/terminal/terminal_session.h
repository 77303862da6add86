// The controlling terminal for the run: raw mode, the restore on every way out (including
// fatal signals and a terminal that went away), the size and its changes.
#pragma once

#include <termios.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <memory>

#include "base/platform_services.h"
#include "console/text_display.h"

namespace keyclack {

struct TerminalSize {
  int rows = kScreenRows;
  int columns = kScreenColumns;
};

// Which cursor-shape sequences the terminal understands.
enum class TerminalKind : std::uint8_t { Xterm, LinuxConsole };
TerminalKind terminalKindFromEnvironment();  // from TERM

// Owns the descriptor's modes between takeOver() and giveBack(). Trainer thread only,
// except the signal handlers, which are async-signal-safe.
class TerminalSession final : public ConsoleModes {
 public:
  // The controlling terminal (/dev/tty), or null when the process has none.
  static std::unique_ptr<TerminalSession> openControllingTerminal();

  // Over any descriptor (tests use pseudo-terminals). Mode changes are skipped when it is
  // not a terminal; then size() is the grid's.
  TerminalSession(int fd, bool ownsFd, TerminalKind kind);
  ~TerminalSession() override;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Raw mode and the signal handlers; at most one session is taken over at a time.
  void takeOver() override;
  // Modes back exactly, colours reset, cursor shown; handlers back. Idempotent.
  void giveBack() override;

  // The look the cursor is shown with when the terminal is handed back.
  void setExitCursorLook(CursorLook look);

  int fd() const { return fd_; }
  TerminalKind kind() const { return kind_; }
  TerminalSize size() const;

  // Size changes (SIGWINCH, and SIGCONT, after which the whole screen is drawn again):
  // waiters poll resizeFd() and the display calls takeResize() (true once per burst of
  // changes) before it draws.
  int resizeFd() const { return resizePipe_[0]; }
  bool takeResize();

  // Reading or writing found the terminal gone: restore what can be, end as on SIGHUP.
  [[noreturn]] void terminalLost();

  // The cursor-shape sequence of a shown look (Underline or HalfBlock) on this terminal.
  static const char* cursorShapeSequence(TerminalKind kind, CursorLook look);
  static constexpr const char* kShowCursor = "\x1b[?25h";
  static constexpr const char* kHideCursor = "\x1b[?25l";

 private:
  static void onFatalSignal(int signal);
  static void onResizeSignal(int signal);
  static void onContinueSignal(int signal);
  void notifyResize();
  void restoreFromSignal();
  void buildRestoreBytes();
  void installHandlers();
  void removeHandlers();

  int fd_;
  bool ownsFd_;
  TerminalKind kind_;
  bool isTerminal_ = false;
  bool taken_ = false;
  termios saved_{};
  termios raw_{};
  bool haveSaved_ = false;
  CursorLook exitLook_ = CursorLook::Underline;
  std::atomic<bool> restored_{false};
  std::atomic<bool> resizePending_{false};
  int resizePipe_[2] = {-1, -1};
  // Precomputed so the signal path only writes bytes.
  char restoreBytes_[64] = {};
  std::size_t restoreLength_ = 0;
  static constexpr std::size_t kHandledSignalCount = 11;
  struct sigaction savedActions_[kHandledSignalCount] = {};
  bool installed_[kHandledSignalCount] = {};
  // Lets a stack overflow still reach the restore.
  std::unique_ptr<char[]> altStack_;
  stack_t savedAltStack_{};
  bool altStackSet_ = false;
};

}  // namespace keyclack
