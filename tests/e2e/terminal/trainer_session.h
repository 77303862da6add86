// What the trainer's end-to-end tests share: starting the built binary in a terminal, the
// main menu as the user sees it, and the checks made on every way out.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "tests/e2e/terminal/pty_screen.h"

namespace keyclack::e2e {

inline Launch trainerLaunch() {
  Launch launch;
  launch.program = KEYCLACK_BINARY;
  return launch;
}

// The menu's rows as drawn on a cleared screen, trailing blanks dropped.
inline std::string expectedMenuRow(int row) {
  switch (row) {
    case 1:
      return std::string(24, ' ') + "Keyclack By: QOVRIN";
    case 4:
      return " (L)earn Characters";
    case 5:
      return " (T)ype Characters";
    case 6:
      return " (S)peed";
    case 7:
      return " (H)elp";
    case 8:
      return " (E)xit";
    case 10:
      return "Select One:";
    default:
      return "";
  }
}

// A line is being read: the cursor is shown at that cell.
inline bool waitingAt(const PtyScreen& screen, int row, int column) {
  Cursor where = screen.cursor();
  return where.visible && where.row == row && where.column == column;
}

inline bool menuWaiting(const PtyScreen& screen, int promptRow = 10) {
  return screen.row(promptRow).starts_with("Select One:") && waitingAt(screen, promptRow, 13);
}

class TrainerTest : public ::testing::Test {
 protected:
  void start(const Launch& launch = trainerLaunch()) {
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
  // The terminal as the program found it: modes, a visible cursor, the default pen.
  void expectTerminalHandedBack() {
    EXPECT_EQ(termiosDifferences(screen_->termiosAtStart(), screen_->currentTermios()), "");
    EXPECT_TRUE(screen_->cursor().visible) << screen_->dump();
    EXPECT_TRUE(screen_->penIsDefault()) << "colours left set for the shell";
  }
  void TearDown() override {
    if (screen_) {
      EXPECT_FALSE(screen_->altScreenEverUsed()) << "the alternate screen was used";
    }
  }

  std::unique_ptr<PtyScreen> screen_;
};

}  // namespace keyclack::e2e
