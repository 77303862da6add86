// What the trainer's end-to-end tests share: starting the built binary in a terminal, the
// main menu as the user sees it, and the checks made on every way out.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "tests/e2e/terminal/menu_rows.h"
#include "tests/e2e/terminal/pty_screen.h"

namespace keyclack::e2e {

inline Launch trainerLaunch(const std::string& term = "xterm-256color") {
  Launch launch;
  launch.program = KEYCLACK_BINARY;
  launch.term = term;
  return launch;
}

// What the trainer asks a terminal whose entry says it answers (xterm-256color's u9), before
// anything else: the cursor's style and colour, the keyboard protocol's flags, then the device
// attributes.
inline std::string expectedQuestions(const std::string& term) {
  return term == "xterm-256color" ? "\x1bP$q q\x1b\\\x1b]12;?\x1b\\\x1b[?u\x1b[c" : "";
}

// What the trainer sends its terminal each time it takes it (after the questions, the first
// time): keypad transmit on where the terminfo entry has the switch (xterm-256color's smkx),
// and the cursor in the text's light grey where it can be given back: the emulator answers
// no colour, and xterm-256color's entry names the colour's reset (Cr).
inline std::string expectedStartBytes(const std::string& term) {
  const std::string cursorColour = "\x1b]12;rgb:aa/aa/aa\x1b\\";
  return term == "xterm-256color" ? "\x1b[?1h\x1b=" + cursorColour : "";
}

// What every way out ends with: keypad transmit off (rmkx), colours reset, autowrap on, the
// cursor colour reset where it was set, the cursor look the terminal answered (the
// emulator's blinking block, 1) or else the entry's reset (xterm-256color's Se, a steady
// block) or the terminal's own default, the cursor shown.
inline std::string expectedRestoreBytes(const std::string& term, bool terminalAnswers = true) {
  if (term.starts_with("linux")) return "\x1b[0m\x1b[?7h\x1b[?0c\x1b[?25h";
  const bool xterm = term == "xterm-256color";
  const std::string look = terminalAnswers && xterm ? "\x1b[1 q" : xterm ? "\x1b[2 q" : "\x1b[0 q";
  const std::string common =
      "\x1b[0m\x1b[?7h" + std::string(xterm ? "\x1b]112;\x1b\\" : "") + look + "\x1b[?25h";
  return xterm ? "\x1b[?1l\x1b>" + common : common;
}

// The last bytes of `bytes`, escapes readable, for failure messages.
inline std::string tailOf(const std::string& bytes, std::size_t count = 60) {
  return ::testing::PrintToString(bytes.substr(bytes.size() > count ? bytes.size() - count : 0));
}

// A line is being read: the cursor is shown at that cell.
inline bool waitingAt(const PtyScreen& screen, int row, int column) {
  Cursor where = screen.cursor();
  return where.visible && where.row == row && where.column == column;
}

inline bool menuWaiting(const PtyScreen& screen, int promptRow = 10) {
  return screen.row(promptRow).starts_with("Select One:") && waitingAt(screen, promptRow, 13);
}

// The whole menu, with `typed` after its prompt and the cursor behind it.
inline bool menuShownWith(const PtyScreen& screen, const std::string& typed) {
  for (int r = 1; r <= 25; ++r) {
    if (r != 10 && screen.row(r) != expectedMenuRow(r)) return false;
  }
  return screen.row(10) == "Select One: " + typed &&
         waitingAt(screen, 10, 13 + static_cast<int>(typed.size()));
}

class TrainerTest : public ::testing::Test {
 protected:
  void start(const Launch& launch = trainerLaunch()) {
    term_ = launch.term;
    // Where the keys come from a file, the terminal is asked nothing.
    terminalAnswers_ = launch.terminalAnswers && launch.stdinMode == StdinMode::terminal;
    screen_ = std::make_unique<PtyScreen>(launch);
  }
  void startAtMenu(const Launch& launch = trainerLaunch()) {
    start(launch);
    waitUntil([](const PtyScreen& s) { return menuWaiting(s); }, "the menu");
  }
  // Waits for the condition. On the deadline the screen is shown in the failure and the
  // program is killed, so that the test's later waits fail at once instead of each running
  // into its own deadline.
  void waitUntil(const std::function<bool(const PtyScreen&)>& condition, const std::string& what,
                 milliseconds timeout = milliseconds(3000)) {
    if (screen_->waitFor(condition, timeout)) return;
    ADD_FAILURE() << "timed out waiting for " << what << ":\n" << screen_->dump();
    screen_->signal(SIGKILL);
    screen_->waitForExit(milliseconds(1000));
  }
  // The pause discards keys pressed during its short wait, so one key is offered until the
  // program takes it.
  void pressKeyUntilExit() {
    for (int attempt = 0; attempt < 10 && !screen_->exited(); ++attempt) {
      screen_->send("x");
      screen_->waitForExit(milliseconds(300));
    }
    ASSERT_TRUE(screen_->exited()) << "the pause took no key:\n" << screen_->dump();
  }
  // The terminal as the program found it: modes, a visible cursor, the default pen, and the
  // restore bytes last, so that the terminal's own cursor look is the last one sent.
  void expectTerminalHandedBack() {
    EXPECT_EQ(termiosDifferences(screen_->termiosAtStart(), screen_->currentTermios()), "");
    EXPECT_TRUE(screen_->cursor().visible) << screen_->dump();
    EXPECT_TRUE(screen_->penIsDefault()) << "colours left set for the shell";
    EXPECT_TRUE(screen_->output().ends_with(expectedRestoreBytes(term_, terminalAnswers_)))
        << "ends " << tailOf(screen_->output());
  }
  void TearDown() override {
    if (screen_) {
      EXPECT_FALSE(screen_->altScreenEverUsed()) << "the alternate screen was used";
    }
  }

  std::unique_ptr<PtyScreen> screen_;
  std::string term_;
  bool terminalAnswers_ = true;
};

}  // namespace keyclack::e2e
