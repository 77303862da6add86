// Every way the program ends, seen from the terminal and the process: the break and its
// pause, Exit's sign-off, redirected handles, no terminal at all, signals and hang-up.
#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>
#include <string>
#include <thread>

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
  // Nobody would read the answers: they would be left to the shell.
  EXPECT_EQ(screen_->output().find("\x1b[c"), std::string::npos) << "the terminal was asked";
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

class BlockedOutputTest : public TrainerTest, public ::testing::WithParamInterface<int> {};

// A frozen terminal window: the trainer's drawing blocks, and an ending signal must still end
// it at once, with the modes given back first; what the window was not reading is dropped, so
// that once it reads again the restore bytes arrive, and last.
TEST_P(BlockedOutputTest, EndingSignalEndsTheTrainerAndTheRestoreArrivesLast) {
  startAtMenu();
  screen_->stopReading();
  // Each size change draws the whole grid again, until the terminal holds no more.
  bool blocked = false;
  for (int change = 0; change < 400 && !blocked; ++change) {
    screen_->resize(change % 2 == 0 ? 26 : 25, 80);
    std::this_thread::sleep_for(milliseconds(5));
    blocked = screen_->blockedWriting();
  }
  ASSERT_TRUE(blocked) << "the trainer's output never blocked";
  screen_->signal(GetParam());
  ASSERT_TRUE(screen_->waitForExit(milliseconds(1000))) << "still running a second later";
  EXPECT_EQ(screen_->terminatingSignal(), GetParam());
  EXPECT_EQ(termiosDifferences(screen_->termiosAtStart(), screen_->currentTermios()), "");
  screen_->resumeReading();
  screen_->waitFor([](const PtyScreen&) { return false; }, milliseconds(100));
  EXPECT_TRUE(screen_->output().ends_with(expectedRestoreBytes(term_)))
      << "ends " << tailOf(screen_->output());
}

INSTANTIATE_TEST_SUITE_P(Signals, BlockedOutputTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Once the exit's hand-back has begun, continue signals (sent by a shell's job control, or
// anyone) must not take the terminal again. A break with standard output in a file ends at
// once, so many runs fit.
TEST(ExitUnderContinueSignals, ModesAreGivenBackInEveryRun) {
  constexpr int kRuns = 200;
  int rawAfterExit = 0;
  for (int run = 0; run < kRuns; ++run) {
    Launch launch = trainerLaunch();
    launch.stdoutMode = StdoutMode::file;
    // A sanitized build's leak check at exit stops every thread under ptrace, which a storm
    // of signals can keep from ever finishing; the modes are what this test is about.
    launch.extraEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};
    PtyScreen screen(launch);
    ASSERT_TRUE(screen.waitFor([](const PtyScreen& s) { return menuWaiting(s); })) << screen.dump();
    std::atomic<bool> exited{false};
    // Dense, but with room to work between signals: each one while the terminal is held has
    // the whole grid drawn again.
    std::thread storm([&] {
      while (!exited.load()) {
        ::kill(screen.pid(), SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    screen.send(keys::kCtrlC);
    const bool ended = screen.waitForExit(milliseconds(5000)).has_value();
    exited.store(true);
    storm.join();
    ASSERT_TRUE(ended) << "run " << run << " did not end:\n" << screen.dump();
    ASSERT_EQ(screen.exitCode(), 0) << "run " << run;
    const std::string differences =
        termiosDifferences(screen.termiosAtStart(), screen.currentTermios());
    if (!differences.empty() && rawAfterExit++ == 0)
      ADD_FAILURE() << "run " << run << ": " << differences;
  }
  EXPECT_EQ(rawAfterExit, 0) << "of " << kRuns << " runs";
}

// kill -TSTP, then fg: the shell gets its terminal as it was while the trainer is stopped, and
// on continuing in the foreground the trainer takes it again and draws its whole grid.
// Ctrl-Z typed is only a character (EveryControlKeyArrivesAsItsCode). The other ways through
// a stop are in jobs_test.cpp.
TEST_F(StopTest, StoppedJobHandsTheTerminalBackAndTakesItAgainOnContinue) {
  Launch launch = trainerLaunch();
  launch.asJob = true;
  startAtMenu(launch);
  screen_->send("l");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 10, 14); }, "the echo of L");
  const termios raw = screen_->currentTermios();

  screen_->signal(SIGTSTP);
  ASSERT_TRUE(screen_->waitUntilStopped(milliseconds(3000))) << screen_->dump();
  expectTerminalHandedBack();
  // The shell writes meanwhile, as it does on the stop.
  screen_->writeFromAnotherProgram("\r\n[1]+  Stopped                 keyclack\r\n$ ");
  waitUntil([](const PtyScreen& s) { return s.row(12) == "$"; }, "the shell's writing");
  const std::size_t continuedAt = screen_->bytesWritten();

  screen_->foregroundJob(true);
  waitUntil([](const PtyScreen& s) { return menuShownWith(s, "L"); }, "the whole grid drawn again");
  EXPECT_EQ(termiosDifferences(raw, screen_->currentTermios()), "") << "not raw again";
  const std::string afterContinue = screen_->output().substr(continuedAt);
  EXPECT_TRUE(afterContinue.starts_with(expectedStartBytes(term_))) << tailOf(afterContinue);
  EXPECT_EQ(screen_->cursor().shape, CursorShape::underline);
  // And it answers: the typed L is still the line, and Backspace and H make it Help.
  screen_->send(std::string(keys::kBackspace) + "h\r");
  waitUntil(
      [](const PtyScreen& s) { return s.row(4).ends_with("character sent") && menuWaiting(s); },
      "help after the continue");
}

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
