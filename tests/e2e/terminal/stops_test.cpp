// Every way the program ends, seen from the terminal and the process: the break and its
// pause, Exit's sign-off, redirected handles, no terminal at all, signals and hang-up.
#include <signal.h>

#include <string>

#include "tests/e2e/terminal/trainer_session.h"

namespace keyclack::e2e {
namespace {

const milliseconds kSignOffTime(12000);  // 112 units at tempo 180 take about 6.3 s
// 0C30:0007 is line input's step that finds redirected input ended.
const std::string kEndOfInputReport =
    "\r\nInput past end of file in module KEYCLACK at address 0C30:0007\r\n";

using StopTest = TrainerTest;

TEST_F(StopTest, BreakAtTheMenuPausesThenLeavesTheMenuOnScreen) {
  startAtMenu();
  screen_->send("l");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 10, 14); }, "the echo of L");
  screen_->send(keys::kCtrlC);
  waitUntil([](const PtyScreen& s) { return s.row(11) == "Hit any key to return to system"; },
            "the pause");
  EXPECT_EQ(screen_->row(10), "Select One: L*Break*");
  EXPECT_FALSE(screen_->exited()) << "ended without waiting for a key";
  pressKeyUntilExit();
  EXPECT_EQ(screen_->exitCode(), 0);
  for (int r = 1; r <= 8; ++r) EXPECT_EQ(screen_->row(r), expectedMenuRow(r)) << "row " << r;
  EXPECT_EQ(screen_->cursor().row, 12);
  EXPECT_EQ(screen_->cursor().column, 1);
  expectTerminalHandedBack();
}

TEST_F(StopTest, BreakTypedWhileATextSoundsWaitsForTheNextPrompt) {
  startAtMenu();
  screen_->send("s\r");  // the fastest speed keeps the sending short
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 7, 13); }, "the speed prompt");
  screen_->send("3\r");
  waitUntil([](const PtyScreen& s) { return menuWaiting(s); }, "the menu after Speed");
  screen_->send("t\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 21); }, "the Type prompt");
  screen_->send("ee\r");
  screen_->send(keys::kCtrlC);
  bool sawEcho = false;
  waitUntil(
      [&](const PtyScreen& s) {
        sawEcho = sawEcho || s.row(5) == "EE";
        return s.row(5) == "Hit any key to return to system";
      },
      "the break at the next prompt");
  EXPECT_TRUE(sawEcho) << "the text was not sent before the break";
  EXPECT_EQ(screen_->row(4), "Enter Character(s): *Break*");
  EXPECT_EQ(screen_->text(1, 25, 15), "Type Characters");
  pressKeyUntilExit();
  EXPECT_EQ(screen_->exitCode(), 0);
}

TEST_F(StopTest, ExitLeavesOnlyTheSignOffAndTheTerminalAsItWas) {
  startAtMenu();
  screen_->send("E\r");  // a small e, with Caps Lock on
  ASSERT_TRUE(screen_->waitForExit(kSignOffTime)) << screen_->dump();
  EXPECT_EQ(screen_->exitCode(), 0);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(screen_->row(r), r == 10 ? std::string(27, ' ') + "73 DE QOVRIN" : "") << "row " << r;
  }
  for (int c = 28; c <= 39; ++c) {
    EXPECT_EQ(screen_->cell(10, c).fg, 7) << "col " << c;
    EXPECT_EQ(screen_->cell(10, c).bg, 0) << "col " << c;
  }
  EXPECT_EQ(screen_->cursor().row, 10);
  EXPECT_EQ(screen_->cursor().column, 40);
  expectTerminalHandedBack();
}

TEST_F(StopTest, BreakWithStandardOutputInAFileWritesOnlyBreakAndReturnsAtOnce) {
  Launch launch = trainerLaunch();
  launch.stdoutMode = StdoutMode::file;
  startAtMenu(launch);
  screen_->send("l");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 10, 14); }, "the echo of L");
  screen_->send(keys::kCtrlC);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(2000))) << "it paused:\n" << screen_->dump();
  EXPECT_EQ(screen_->exitCode(), 0);
  EXPECT_EQ(screen_->capturedStdout(), "*Break*");
  expectTerminalHandedBack();
}

TEST_F(StopTest, EndOfRedirectedInputOnTheTerminalIsReportedBelowThePrompt) {
  Launch launch = trainerLaunch();
  launch.stdinMode = StdinMode::file;
  launch.stdinBytes = "h\r";  // taken literally: no Caps Lock on file bytes
  start(launch);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << "it paused:\n" << screen_->dump();
  EXPECT_EQ(screen_->exitCode(), 0);
  EXPECT_TRUE(screen_->row(4).ends_with("- Type correct key when character sent"))
      << screen_->dump();
  EXPECT_EQ(screen_->row(10), "Select One: h");
  EXPECT_EQ(screen_->row(11), "Input past end of file in module KEYCLACK at address 0C30:0007")
      << screen_->dump();
  EXPECT_EQ(screen_->row(12), "");
  expectTerminalHandedBack();
}

struct DetachedRun {
  const char* name;
  const char* input;
  bool reportsEndOfInput;
};

void PrintTo(const DetachedRun& run, std::ostream* out) { *out << run.name; }

class NoTerminalTest : public ::testing::TestWithParam<DetachedRun> {};

// No controlling terminal: nothing to draw on, and no pause that could wait for a key.
TEST_P(NoTerminalTest, RunsFromRedirectedInputAndReportsOnlyOnStandardOutput) {
  const DetachedRun& run = GetParam();
  DetachedResult result = runDetached(KEYCLACK_BINARY, run.input, kSignOffTime);
  ASSERT_FALSE(result.timedOut) << "still running; standard output so far: " << result.stdoutBytes;
  EXPECT_EQ(result.exitCode, 0);
  if (run.reportsEndOfInput) {
    EXPECT_EQ(result.stdoutBytes, kEndOfInputReport);
  } else {
    EXPECT_EQ(result.stdoutBytes, "");
  }
  EXPECT_EQ(result.stderrBytes, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoTerminalTest,
                         ::testing::Values(DetachedRun{"Exit", "e\r", false},
                                           DetachedRun{"EmptyInput", "", true},
                                           DetachedRun{"InputEndsAfterHelp", "h\r", true},
                                           DetachedRun{"InputEndsMidLine", "h", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class SignalTest : public TrainerTest, public ::testing::WithParamInterface<int> {};

// While a long text sounds, the terminal is raw and the cursor hidden: an outside stop must
// still give the terminal back.
TEST_P(SignalTest, StopDuringAPatternRestoresTheTerminal) {
  startAtMenu();
  screen_->send("t\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 21); }, "the Type prompt");
  screen_->send("sos sos sos\r");
  waitUntil([](const PtyScreen& s) { return s.row(5) == "S"; }, "the first echoed character");
  screen_->signal(GetParam());
  ASSERT_TRUE(screen_->waitForExit(milliseconds(2000))) << "still running:\n" << screen_->dump();
  expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

TEST_F(StopTest, LostTerminalEndsTheProgram) {
  startAtMenu();
  screen_->send("t\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 21); }, "the Type prompt");
  screen_->send("sos sos sos\r");
  waitUntil([](const PtyScreen& s) { return s.row(5) == "S"; }, "the first echoed character");
  screen_->hangUp();
  EXPECT_TRUE(screen_->waitForExit(milliseconds(2000))) << "still running without a terminal";
}

}  // namespace
}  // namespace keyclack::e2e
