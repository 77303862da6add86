// What the trainer tells its terminal beside the screen (keypad transmit, the cursor's colour
// and look), taken at the start and given back on every way out, by the kind of terminal.
#include <signal.h>

#include <string>

#include "tests/e2e/terminal/trainer_session.h"

namespace keyclack::e2e {
namespace {

const milliseconds kSignOffTime(12000);  // 112 units at tempo 180 take about 6.3 s
const std::string kFirstFrame = "\x1b[0m\x1b[H\x1b[2J";

enum class WayOut { exitChoice, userBreak, terminationSignal };

struct KindAndWayOut {
  const char* name;
  const char* term;  // empty: no TERM
  WayOut way;
};

void PrintTo(const KindAndWayOut& run, std::ostream* out) { *out << run.name; }

class TerminalKindTest : public TrainerTest, public ::testing::WithParamInterface<KindAndWayOut> {};

TEST_P(TerminalKindTest, StartBytesBeforeTheFirstFrameAndRestoreBytesLast) {
  const KindAndWayOut& run = GetParam();
  Launch launch = trainerLaunch(run.term);
  if (run.way == WayOut::userBreak) launch.stdoutMode = StdoutMode::file;  // no pause
  startAtMenu(launch);
  const std::string startOutput = screen_->output();
  const std::size_t frame = startOutput.find(kFirstFrame);
  ASSERT_NE(frame, std::string::npos) << tailOf(startOutput);
  EXPECT_EQ(::testing::PrintToString(startOutput.substr(0, frame)),
            ::testing::PrintToString(expectedQuestions(run.term) + expectedStartBytes(run.term)));

  switch (run.way) {
    case WayOut::exitChoice:
      screen_->send("e\r");
      ASSERT_TRUE(screen_->waitForExit(kSignOffTime)) << screen_->dump();
      EXPECT_EQ(screen_->exitCode(), 0);
      break;
    case WayOut::userBreak:
      screen_->send(keys::kCtrlC);
      ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
      EXPECT_EQ(screen_->exitCode(), 0);
      break;
    case WayOut::terminationSignal:
      screen_->signal(SIGTERM);
      ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
      EXPECT_EQ(screen_->terminatingSignal(), SIGTERM);
      break;
  }
  expectTerminalHandedBack();
  // The linux console would show an operating-system command as text.
  if (std::string(run.term) == "linux") {
    EXPECT_EQ(screen_->output().find("\x1b]"), std::string::npos);
    EXPECT_EQ(screen_->output().find("\x1b[?1h"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TerminalKindTest,
    ::testing::Values(KindAndWayOut{"XtermExit", "xterm-256color", WayOut::exitChoice},
                      KindAndWayOut{"XtermBreak", "xterm-256color", WayOut::userBreak},
                      KindAndWayOut{"XtermSigterm", "xterm-256color", WayOut::terminationSignal},
                      KindAndWayOut{"LinuxExit", "linux", WayOut::exitChoice},
                      KindAndWayOut{"LinuxBreak", "linux", WayOut::userBreak},
                      KindAndWayOut{"LinuxSigterm", "linux", WayOut::terminationSignal},
                      KindAndWayOut{"NoTermBreak", "", WayOut::userBreak}),
    [](const auto& info) { return std::string(info.param.name); });

using SilentTerminalTest = TrainerTest;

// A terminal that answers no question: the trainer starts once the short limit has passed,
// the keys typed meanwhile are keys, and the end gives back the terminal's own defaults.
TEST_F(SilentTerminalTest, KeysTypedWhileAnswersAreAwaitedAreKeys) {
  Launch launch = trainerLaunch();
  launch.terminalAnswers = false;
  start(launch);
  const std::string questions = expectedQuestions(term_);
  waitUntil([&](const PtyScreen& s) { return s.output().starts_with(questions); }, "the questions");
  screen_->send("h\r");
  waitUntil(
      [](const PtyScreen& s) { return s.row(4).ends_with("character sent") && menuWaiting(s); },
      "help from the keys typed while answers were awaited");
  EXPECT_EQ(screen_->row(10), "Select One: H");  // the answer, and nothing else typed
  screen_->signal(SIGTERM);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
  expectTerminalHandedBack();
}

using KeyboardProtocolTest = TrainerTest;

// A terminal with kitty 0.26.5's answers, the keyboard protocol on offer, whose keys come as
// the protocol's reports once its flags are pushed, the keyboard's own Caps Lock on: the
// trainer's letters are capitals whatever that lock is, its Ctrl-C is still the break, and
// every way out pops the flags before the rest of the restore.
TEST_F(KeyboardProtocolTest, TheKeyboardsOwnLockIsTakenOutAndTheFlagsPoppedOnTheWayOut) {
  const std::string kitty = "\x1b]12;rgb:cccc/cccc/cccc\x1b\\";
  const std::string attributes = "\x1b[?62;c";
  const std::string push = "\x1b[>24u";
  const std::string grey = "\x1b]12;rgb:aa/aa/aa\x1b\\";
  for (const bool bySignal : {false, true}) {
    Launch launch = trainerLaunch();
    launch.stdoutMode = StdoutMode::file;  // the break ends without its pause
    launch.answersInstead = {"\x1bP1$r1 q\x1b\\" + kitty + "\x1b[?0u" + attributes,
                             "\x1b]12;rgb:aaaa/aaaa/aaaa\x1b\\" + attributes, kitty + attributes};
    startAtMenu(launch);
    const std::string started = screen_->output();
    const std::size_t frame = started.find(kFirstFrame);
    ASSERT_NE(frame, std::string::npos) << tailOf(started);
    EXPECT_EQ(::testing::PrintToString(started.substr(0, frame)),
              ::testing::PrintToString(expectedQuestions(term_) + grey + "\x1b]12;?\x1b\\\x1b[c" +
                                       "\x1b]112;\x1b\\\x1b]12;?\x1b\\\x1b[c\x1b[?1h\x1b=" + push +
                                       grey));

    screen_->send("\x1b[57358u\x1b[104;65;72u");  // Caps Lock, then h as it types H
    waitUntil([](const PtyScreen& s) { return s.row(10) == "Select One: H"; }, "a capital");
    screen_->send("\x1b[127;65u\x1b[57441;65u\x1b[104;66;104u");  // Backspace, Shift-H
    waitUntil([](const PtyScreen& s) { return s.row(10) == "Select One: h"; }, "a small letter");
    screen_->send("\x1b[13;65u");
    waitUntil(
        [](const PtyScreen& s) { return s.row(4).ends_with("character sent") && menuWaiting(s); },
        "help, chosen with the protocol's Enter");

    if (bySignal) {
      screen_->signal(SIGTERM);
    } else {
      screen_->send("\x1b[99;69u");  // Ctrl-C, the lock on
    }
    ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
    if (!bySignal) {
      EXPECT_EQ(screen_->capturedStdout(), "*Break*");
    }
    const std::string& sent = screen_->output();
    const std::size_t pop = sent.rfind("\x1b[<u");
    ASSERT_NE(pop, std::string::npos) << tailOf(sent);
    EXPECT_EQ(::testing::PrintToString(sent.substr(pop)),
              ::testing::PrintToString("\x1b[<u\x1b[0m\x1b[?7h\x1b]112;\x1b\\\x1b[1 q\x1b[?25h"))
        << (bySignal ? "SIGTERM" : "the break");
    EXPECT_EQ(sent.find(push, frame), std::string::npos) << "pushed twice";
    screen_.reset();
  }
}

using UnfitTerminalTest = TrainerTest;

// A terminal that cannot place its cursor gets one plain line and nothing else.
TEST_F(UnfitTerminalTest, DumbTerminalIsToldOnStandardErrorAndLeftAlone) {
  start(trainerLaunch("dumb"));
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
  EXPECT_EQ(screen_->exitCode(), 1);
  EXPECT_EQ(screen_->output(),
            "keyclack: this terminal (TERM=dumb) cannot show the trainer's screen\r\n");
  EXPECT_EQ(termiosDifferences(screen_->termiosAtStart(), screen_->currentTermios()), "");
}

}  // namespace
}  // namespace keyclack::e2e
