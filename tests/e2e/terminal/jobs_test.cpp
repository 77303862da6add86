// The trainer as a job of a job-control shell: a session leader that runs it in a process
// group of its own, takes the terminal back when it stops and hands it over on fg, as a shell
// does. The trainer touches the terminal only while it is the foreground job.
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/terminal/trainer_session.h"

namespace keyclack::e2e {
namespace {

// At five words a minute an E takes about 0.9 s: eight keep a send going through a stop, a
// while in the background and the fg after it.
constexpr std::string_view kLongSend = "eeeeeeee\r";
const milliseconds kSendTime(12000);
// Holds an echo of the send or more: a trainer that drew in the background would be seen.
const milliseconds kWhileInTheBackground(1500);
const std::string kShellsLines = "\r\n[1]+  Stopped    keyclack\r\n$ bg\r\n[1]+ keyclack &\r\n$ ";

bool showsRow(const PtyScreen& screen, const std::string& text) {
  for (int r = 1; r <= screen.rows(); ++r) {
    if (screen.row(r) == text) return true;
  }
  return false;
}

std::vector<std::string> rowsOf(const PtyScreen& screen) {
  std::vector<std::string> rows;
  for (int r = 1; r <= screen.rows(); ++r) rows.push_back(screen.row(r));
  return rows;
}

bool isRaw(const termios& modes) { return (modes.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

class JobTest : public TrainerTest {
 protected:
  void startAsJob(bool inBackground = false) {
    Launch launch = trainerLaunch();
    launch.asJob = true;
    launch.inBackground = inBackground;
    if (inBackground) {
      start(launch);
    } else {
      startAtMenu(launch);
    }
  }
  // Nothing is written to the terminal for a while.
  void expectNothingWritten(const std::string& when) {
    const std::size_t before = screen_->bytesWritten();
    EXPECT_FALSE(screen_->waitFor([&](const PtyScreen& s) { return s.bytesWritten() != before; },
                                  kWhileInTheBackground))
        << "wrote " << when << ": " << tailOf(screen_->output().substr(before));
  }
  void expectShellsModes(const std::string& when) {
    EXPECT_EQ(termiosDifferences(screen_->termiosAtStart(), screen_->currentTermios()), "")
        << "changed the shell's modes " << when;
  }
};

// How a running job gets stopped and then continued without the terminal.
struct StopAndContinue {
  const char* name;
  int stopSignal;
  bool stopToGroup;      // as the terminal sends Ctrl-Z's SIGTSTP, to the foreground group
  bool continueToGroup;  // as a shell's bg sends SIGCONT
};

void PrintTo(const StopAndContinue& way, std::ostream* out) { *out << way.name; }

class ContinuedInTheBackgroundTest : public JobTest,
                                     public ::testing::WithParamInterface<StopAndContinue> {};

// The send goes on in the background, drawing nothing; fg, which sends no continue signal to a
// job that runs, brings the whole screen back with the send's progress, and keys are keys again.
TEST_P(ContinuedInTheBackgroundTest, SendGoesOnUnseenAndFgDrawsTheWholeScreen) {
  const StopAndContinue& way = GetParam();
  startAsJob();
  screen_->send("t\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 21); }, "the Type prompt");
  const termios raw = screen_->currentTermios();
  screen_->send(kLongSend);
  waitUntil([](const PtyScreen& s) { return s.row(5) == "E"; }, "the first echoed character");
  const std::vector<std::string> typeScreen = rowsOf(*screen_);

  way.stopToGroup ? screen_->signalGroup(way.stopSignal) : screen_->signal(way.stopSignal);
  ASSERT_TRUE(screen_->waitForJobStops(1, milliseconds(3000))) << screen_->dump();
  // The shell's prompt: its own modes and its lines.
  screen_->setShellModes();
  screen_->writeFromAnotherProgram(kShellsLines);
  waitUntil([](const PtyScreen& s) { return showsRow(s, "[1]+ keyclack &"); }, "the shell's lines");
  const std::vector<std::string> shellScreen = rowsOf(*screen_);

  way.continueToGroup ? screen_->signalGroup(SIGCONT) : screen_->signal(SIGCONT);
  ASSERT_TRUE(screen_->waitForJobContinues(1, milliseconds(3000))) << screen_->dump();
  expectNothingWritten("in the background");
  EXPECT_EQ(rowsOf(*screen_), shellScreen);
  expectShellsModes("in the background");
  EXPECT_EQ(screen_->jobStops(), 1) << "stopped again, with a send to go on with";

  const std::size_t foregroundAt = screen_->bytesWritten();
  screen_->foregroundJob(false);
  waitUntil(
      [&](const PtyScreen& s) {
        for (int r = 1; r <= s.rows(); ++r) {
          if (r != 5 && s.row(r) != typeScreen[r - 1]) return false;
        }
        // More of the send than at the stop: it went on meanwhile.
        return s.row(5).size() >= 3 && s.row(5).find_first_not_of('E') == std::string::npos;
      },
      "the whole screen drawn again, the send further on");
  EXPECT_EQ(termiosDifferences(raw, screen_->currentTermios()), "") << "not raw again";
  const std::string afterFg = screen_->output().substr(foregroundAt);
  EXPECT_TRUE(afterFg.starts_with(expectedStartBytes(term_))) << tailOf(afterFg);

  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 21) && s.row(5).empty(); },
            "the end of the send", kSendTime);
  screen_->send("`\r");
  waitUntil([](const PtyScreen& s) { return menuWaiting(s); }, "the menu, keys read as keys");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ContinuedInTheBackgroundTest,
    ::testing::Values(StopAndContinue{"KillStopThenKillCont", SIGSTOP, false, false},
                      StopAndContinue{"CtrlZThenBg", SIGTSTP, true, true},
                      StopAndContinue{"SigtstpThenSigcont", SIGTSTP, false, false},
                      StopAndContinue{"KillStopThenBg", SIGSTOP, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

using JobAtAPromptTest = JobTest;

// Waiting for a key is waiting for the terminal: continued in the background, the trainer
// stops again as a job, as any program that reads the terminal does, until fg.
TEST_F(JobAtAPromptTest, ContinuedInTheBackgroundItStopsAgainUntilFg) {
  startAsJob();
  screen_->send("l");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 10, 14); }, "the echo of L");
  screen_->signal(SIGTSTP);
  ASSERT_TRUE(screen_->waitForJobStops(1, milliseconds(3000))) << screen_->dump();
  screen_->writeFromAnotherProgram(kShellsLines);
  waitUntil([](const PtyScreen& s) { return showsRow(s, "[1]+ keyclack &"); }, "the shell's lines");
  const std::size_t stoppedAt = screen_->bytesWritten();

  screen_->signalGroup(SIGCONT);
  ASSERT_TRUE(screen_->waitForJobStops(2, milliseconds(3000)))
      << "goes on at its prompt in the background";
  EXPECT_EQ(screen_->bytesWritten(), stoppedAt) << tailOf(screen_->output().substr(stoppedAt));
  expectShellsModes("in the background");

  screen_->foregroundJob(true);
  waitUntil([](const PtyScreen& s) { return menuShownWith(s, "L"); }, "the whole menu again");
  EXPECT_TRUE(isRaw(screen_->currentTermios()));
  screen_->send(std::string(keys::kBackspace) + "h\r");
  waitUntil(
      [](const PtyScreen& s) { return s.row(4).ends_with("character sent") && menuWaiting(s); },
      "help after fg");
}

using StartedInTheBackgroundTest = JobTest;

// keyclack &: stopped as a job before it sends a byte or changes a mode, bg or not, until fg;
// then it starts as it does in the foreground.
TEST_F(StartedInTheBackgroundTest, WaitsStoppedUntilFgThenTakesTheTerminal) {
  startAsJob(true);
  ASSERT_TRUE(screen_->waitForJobStops(1, milliseconds(3000))) << screen_->dump();
  EXPECT_EQ(screen_->bytesWritten(), 0u) << tailOf(screen_->output());
  expectShellsModes("before fg");

  screen_->signalGroup(SIGCONT);
  ASSERT_TRUE(screen_->waitForJobStops(2, milliseconds(3000))) << "goes on after bg";
  EXPECT_EQ(screen_->bytesWritten(), 0u) << tailOf(screen_->output());
  expectShellsModes("after bg");

  screen_->foregroundJob(true);
  waitUntil([](const PtyScreen& s) { return menuWaiting(s); }, "the menu after fg");
  EXPECT_TRUE(screen_->output().starts_with(expectedQuestions(term_) + expectedStartBytes(term_)))
      << ::testing::PrintToString(screen_->output().substr(0, 60));
  EXPECT_TRUE(isRaw(screen_->currentTermios()));
  screen_->send("h\r");
  waitUntil(
      [](const PtyScreen& s) { return s.row(4).ends_with("character sent") && menuWaiting(s); },
      "help");
  screen_->signal(SIGTERM);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
  expectTerminalHandedBack();
}

}  // namespace
}  // namespace keyclack::e2e
