// The pty harness against shell one-liners whose terminal output is known exactly.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/terminal/pty_screen.h"

namespace keyclack::e2e {
namespace {

// Runs short /bin/sh scripts on a pseudo-terminal and checks what the harness saw of them: cells,
// cursor, terminal modes, exit status and captured streams. Most tests wait for the script to end
// before they read results. Where a script needs keys, a signal or a new size while it runs, it
// first prints a marker or moves the cursor, and the test waits for that before it acts, so it
// cannot get ahead of the script. The last test goes through runDetached instead, with no
// PtyScreen at all.
Launch shell(const std::string& script) {
  Launch launch;
  launch.program = "/bin/sh";
  launch.arguments = {"-c", script};
  return launch;
}

// Each row ends in a line feed, so a search finds text on whichever row it landed but never text
// split over two rows.
std::string wholeScreen(const PtyScreen& screen) {
  std::string all;
  for (int r = 1; r <= screen.rows(); ++r) all += screen.row(r) + "\n";
  return all;
}

TEST(PtyHarness, ReadsCharactersColoursBlinkAndReverseVideo) {
  // From row 3, column 5, A and B take columns 5 and 6, the plain space column 7, the blinking C
  // column 8 and the reversed D column 9.
  PtyScreen screen(shell(
      R"(printf '\033[2J\033[3;5H\033[30;47mAB\033[0m \033[5;97;40mC\033[0m\033[7mD\033[0m')"));
  ASSERT_TRUE(screen.waitForExit(milliseconds(3000)));
  EXPECT_EQ(screen.row(3), "    AB CD");
  Cell a = screen.cell(3, 5);
  EXPECT_EQ(a.fg, 0);
  EXPECT_EQ(a.bg, 7);
  EXPECT_FALSE(a.blink);
  Cell c = screen.cell(3, 8);
  // SGR 97 is the bright form of 37, so its colour number is 8 + 7 = 15.
  EXPECT_EQ(c.fg, 15);
  EXPECT_EQ(c.bg, 0);
  EXPECT_TRUE(c.blink);
  Cell space = screen.cell(3, 7);
  // The space follows SGR 0, and default colours must be told apart from an explicit 7 on 0.
  EXPECT_EQ(space.fg, kDefaultColor);
  EXPECT_EQ(space.bg, kDefaultColor);
  // Reverse video of explicit colours is reported as the colours seen.
  PtyScreen reversed(shell(R"(printf '\033[37;40;7mR')"));
  ASSERT_TRUE(reversed.waitForExit(milliseconds(3000)));
  EXPECT_EQ(reversed.cell(1, 1).fg, 0);
  EXPECT_EQ(reversed.cell(1, 1).bg, 7);
  // This script ends without SGR 0, so its attributes are still in force; the first one reset them
  // last.
  EXPECT_FALSE(reversed.penIsDefault());
  EXPECT_TRUE(screen.penIsDefault());
}

TEST(PtyHarness, TracksCursorPositionVisibilityShapeAndAlternateScreen) {
  PtyScreen screen(shell(R"(printf '\033[?25l\033[4 q\033[10;13H')"));
  ASSERT_TRUE(screen.waitForExit(milliseconds(3000)));
  Cursor where = screen.cursor();
  EXPECT_EQ(where.row, 10);
  EXPECT_EQ(where.column, 13);
  EXPECT_FALSE(where.visible);
  EXPECT_EQ(where.shape, CursorShape::underline);
  EXPECT_FALSE(screen.altScreenEverUsed());

  // The script leaves the alternate screen before it exits, so only a record of past use can show
  // that it was entered.
  PtyScreen alternate(shell(R"(printf '\033[?1049hX\033[?1049l\033[2 q\033[?25h')"));
  ASSERT_TRUE(alternate.waitForExit(milliseconds(3000)));
  EXPECT_TRUE(alternate.altScreenEverUsed());
  EXPECT_EQ(alternate.cursor().shape, CursorShape::block);
  EXPECT_TRUE(alternate.cursor().visible);
}

TEST(PtyHarness, DeliversKeyBytesUnchangedAndAnswersQueries) {
  // The program asks where the cursor is; the emulator's answer arrives as input.
  PtyScreen screen(
      shell(R"(stty raw -echo; printf '\033[5;9H\033[6n'; head -c 13 | od -An -tx1 >/dev/tty)"));
  // The 13 bytes head waits for are the six of the cursor answer for row 5, column 9, six for
  // Ctrl-End and one for Backspace. With fewer the script would not end.
  std::string keys = std::string(keys::kCtrlEnd) + std::string(keys::kBackspace);
  // The cursor reaches row 5 only after stty has run, so the keys meet raw mode and are neither
  // held for a line end nor echoed.
  ASSERT_TRUE(screen.waitFor([](const PtyScreen& s) { return s.cursor().row == 5; }));
  screen.send(keys);
  ASSERT_TRUE(screen.waitForExit(milliseconds(3000)));
  EXPECT_NE(wholeScreen(screen).find("1b 5b 35 3b 39 52 1b 5b 31 3b 35 46 7f"), std::string::npos)
      << screen.dump();
}

TEST(PtyHarness, ComparesTerminalModesFieldByField) {
  PtyScreen changed(shell("stty raw -echo"));
  ASSERT_TRUE(changed.waitForExit(milliseconds(3000)));
  // Modes belong to the terminal, not to the process that set them, so they can still be read
  // after stty and sh have gone.
  std::string differences = termiosDifferences(changed.termiosAtStart(), changed.currentTermios());
  EXPECT_NE(differences.find("c_lflag"), std::string::npos) << differences;
  EXPECT_NE(differences.find("c_iflag"), std::string::npos) << differences;

  PtyScreen restored(shell(R"(saved=$(stty -g); stty raw -echo -ixon; stty "$saved")"));
  ASSERT_TRUE(restored.waitForExit(milliseconds(3000)));
  EXPECT_EQ(termiosDifferences(restored.termiosAtStart(), restored.currentTermios()), "");
}

TEST(PtyHarness, ReportsExitCodeSignalsAndBytesWritten) {
  PtyScreen coded(shell("printf abc; exit 3"));
  ASSERT_TRUE(coded.waitForExit(milliseconds(3000)));
  EXPECT_EQ(coded.exitCode(), 3);
  EXPECT_EQ(coded.bytesWritten(), 3u);

  // With exec, sleep takes over the shell's process, so the signal ends the very process whose
  // status is awaited.
  PtyScreen killed(shell("printf ready; exec sleep 20"));
  ASSERT_TRUE(killed.waitFor([](const PtyScreen& s) { return s.row(1) == "ready"; }));
  killed.signal(SIGTERM);
  ASSERT_TRUE(killed.waitForExit(milliseconds(3000)));
  EXPECT_EQ(killed.terminatingSignal(), SIGTERM);
  EXPECT_FALSE(killed.exitCode());

  // Closing the terminal hangs up its session.
  PtyScreen lost(shell("printf ready; exec sleep 20"));
  ASSERT_TRUE(lost.waitFor([](const PtyScreen& s) { return s.row(1) == "ready"; }));
  lost.hangUp();
  ASSERT_TRUE(lost.waitForExit(milliseconds(3000)));
  EXPECT_EQ(lost.terminatingSignal(), SIGHUP);
}

TEST(PtyHarness, ResizeReachesTheProgram) {
  // The shell runs its trap only once the current sleep returns, so short sleeps keep the answer
  // prompt. The line feed after the marker puts the size on row 2.
  PtyScreen screen(
      shell(R"(trap 'stty size; exit 0' WINCH; printf 'ready\r\n'; while :; do sleep 0.02; done)"));
  ASSERT_TRUE(screen.waitFor([](const PtyScreen& s) { return s.row(1) == "ready"; }));
  screen.resize(30, 100);
  ASSERT_TRUE(screen.waitForExit(milliseconds(3000)));
  EXPECT_EQ(screen.row(2), "30 100");
  EXPECT_EQ(screen.rows(), 30);
  EXPECT_EQ(screen.columns(), 100);
}

TEST(PtyHarness, RedirectsStandardStreamsWhileTheTerminalStaysThePty) {
  for (StdoutMode mode : {StdoutMode::file, StdoutMode::pipe}) {
    for (StdinMode input : {StdinMode::file, StdinMode::pipe}) {
      // Each -t test prints its words only when that stream is not a terminal, while /dev/tty
      // still reaches the pty whatever the streams are.
      Launch launch = shell(
          R"(read line; [ -t 0 ] || printf 'in-redirected '; [ -t 1 ] || printf 'out-redirected ';)"
          R"(printf 'report:%s' "$line"; printf 'on-screen' >/dev/tty)");
      launch.stdoutMode = mode;
      launch.stdinMode = input;
      launch.stdinBytes = "hello\n";
      PtyScreen screen(launch);
      ASSERT_TRUE(screen.waitForExit(milliseconds(3000)));
      EXPECT_EQ(screen.capturedStdout(), "in-redirected out-redirected report:hello");
      EXPECT_EQ(screen.row(1), "on-screen");
    }
  }
}

// Opening /dev/tty fails without a controlling terminal. The parentheses confine that failure to a
// subshell, since a failed exec redirection can end the whole script, and the subshell's own error
// message is discarded, leaving just "err" on standard error.
TEST(PtyHarness, RunsWithoutAnyControllingTerminal) {
  // sh reads its script from the redirected standard input.
  DetachedResult probe =
      runDetached("/bin/sh",
                  "if (exec </dev/tty) 2>/dev/null; then echo tty; else echo none; fi\n"
                  "echo err >&2; exit 4\n",
                  milliseconds(3000));
  EXPECT_FALSE(probe.timedOut);
  EXPECT_EQ(probe.exitCode, 4);
  EXPECT_EQ(probe.stdoutBytes, "none\n");
  EXPECT_EQ(probe.stderrBytes, "err\n");
}

}  // namespace
}  // namespace keyclack::e2e
