#include "platform/terminal/terminal_session.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/monotonic_clock.h"
#include "platform/terminal/terminal_console_modes.h"
#include "platform/terminal/terminal_display.h"
#include "platform/terminal/terminal_keys.h"
#include "terminal_test_support.h"

namespace keyclack {
namespace {

using testing_support::PseudoTerminal;
using testing_support::readUntilQuiet;

termios modesOf(int fd) {
  termios modes{};
  ::tcgetattr(fd, &modes);
  return modes;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Waits for a child for at most five seconds; a child still running then is a failure.
int waitForChild(pid_t child) {
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ADD_FAILURE() << "the child did not end by itself";
  return status;
}

void prepareChild() {
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::signal(signal, SIG_DFL);
  ::alarm(5);  // a child that hangs dies of SIGALRM, which no case expects
}

// What a session sends at the start and at the end, by the kind of terminal.
struct ModeBytes {
  const char* name;
  TerminalProfile profile;
  std::string start;
  std::string restore;
};

TerminalProfile profileOf(TerminalKind kind, std::string keypadOn = "",
                          std::string keypadOff = "") {
  TerminalProfile profile;
  profile.kind = kind;
  profile.keypadTransmitOn = std::move(keypadOn);
  profile.keypadTransmitOff = std::move(keypadOff);
  return profile;
}

// xterm's entry: the keypad switch, and the cursor colour's reset.
TerminalProfile xtermProfile() {
  TerminalProfile profile = profileOf(TerminalKind::Xterm, "\x1b[?1h\x1b=", "\x1b[?1l\x1b>");
  profile.resetsCursorColour = true;
  return profile;
}

// A terminal whose entry names the request for the device attributes: it is asked.
TerminalProfile askedProfile() {
  TerminalProfile profile = profileOf(TerminalKind::Xterm);
  profile.answers = true;
  return profile;
}

// Keys typed before the start are not echoed back to the terminal side.
void typeWithoutEcho(const PseudoTerminal& pty) {
  termios quiet = modesOf(pty.slave);
  quiet.c_lflag &= ~ECHO;
  ::tcsetattr(pty.slave, TCSANOW, &quiet);
}

const ModeBytes kModeBytes[] = {
    {"xterm-like, with keypad transmit", xtermProfile(), "\x1b[?1h\x1b=\x1b]12;rgb:aa/aa/aa\x1b\\",
     "\x1b[?1l\x1b>\x1b[0m\x1b[?7h\x1b]112;\x1b\\\x1b[0 q\x1b[?25h"},
    // The cursor colour only where it can be given back.
    {"xterm-like, no description", profileOf(TerminalKind::Xterm), "",
     "\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h"},
    // No cursor colour for the linux console, which does not parse it.
    {"linux console", profileOf(TerminalKind::LinuxConsole), "",
     "\x1b[0m\x1b[?7h\x1b[?0c\x1b[?25h"},
};

TEST(TerminalSession, StartAndRestoreBytesForEachKindOfTerminal) {
  for (const ModeBytes& kind : kModeBytes) {
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    TerminalSession session(pty.slave, false, kind.profile);
    session.takeOver();
    session.begin({});
    EXPECT_EQ(readUntilQuiet(pty.master), kind.start) << kind.name;
    session.giveBack();
    EXPECT_EQ(readUntilQuiet(pty.master), kind.restore) << kind.name;
  }
}

const std::string kXtermRestore = kModeBytes[1].restore;

TEST(TerminalSession, RawModeForTheRunAndTheModesBackExactly) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  const termios before = modesOf(pty.slave);
  struct sigaction previous {};
  ::sigaction(SIGTERM, nullptr, &previous);
  {
    TerminalSession session(pty.slave, false, TerminalProfile{});
    session.takeOver();
    readUntilQuiet(pty.master);
    const termios raw = modesOf(pty.slave);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);  // the reports on standard output print as usual
    struct sigaction during {};
    ::sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, previous.sa_handler);

    session.giveBack();
    session.giveBack();
    EXPECT_TRUE(sameModes(modesOf(pty.slave), before));
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, previous.sa_handler);
  }
  // The restore bytes, once.
  EXPECT_EQ(readUntilQuiet(pty.master), kXtermRestore);
}

TEST(TerminalSession, FatalSignalRestoresTheTerminalAndEndsWithThatSignal) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT}) {
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    const termios before = modesOf(pty.slave);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      prepareChild();
      TerminalSession session(pty.slave, false, TerminalProfile{});
      session.takeOver();
      session.begin({});
      ::raise(signal);
      ::_exit(0);
    }
    const int status = waitForChild(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << strsignal(signal) << ": status " << status;
    EXPECT_TRUE(sameModes(modesOf(pty.slave), before)) << strsignal(signal);
    // The same restore bytes as on a normal end, last. The start bytes, not read yet, were
    // discarded for them unless the terminal side had already taken them in.
    const std::string received = readUntilQuiet(pty.master);
    EXPECT_TRUE(received == kXtermRestore || received == kModeBytes[1].start + kXtermRestore)
        << strsignal(signal) << ": " << ::testing::PrintToString(received);
  }
}

// A terminal that goes away while the program waits for a key, or while it draws, ends the
// program as a hangup would, instead of leaving it spinning.
TEST(TerminalSession, LostTerminalEndsAsOnHangup) {
  for (const bool drawing : {false, true}) {
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      prepareChild();
      ::close(pty.master);
      TerminalSession session(pty.slave, false, TerminalProfile{});
      TerminalDisplay display(session, GlyphSet::Unicode);
      TerminalKeys keys(session, InputEncoding::Utf8, monotonicMs);
      TerminalConsoleModes modes(session, keys, TerminalProfile{});
      modes.takeOver();
      [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
      for (std::uint8_t code = 0;; ++code) {
        if (!drawing) keys.nextKey();
        const ScreenCell cell{code, 0x07};
        display.writeCells(1 + code % 25, 1, {&cell, 1});
        display.present();
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    pty.closeMaster();
    ::close(pty.slave);
    pty.slave = -1;
    const int status = waitForChild(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP)
        << (drawing ? "drawing" : "waiting") << ": status " << status;
  }
}

// A terminal that answers each device-attributes question, once it has read it, with the
// next of `answers` (the last again once they run out); it reads everything sent to it until
// stopped.
class AnsweringTerminal {
 public:
  AnsweringTerminal(int master, std::vector<std::string> answers, int delayMs = 0)
      : master_(master),
        answers_(std::move(answers)),
        delayMs_(delayMs),
        thread_([this] { run(); }) {}
  ~AnsweringTerminal() { stop(); }
  // Everything it was sent.
  std::string stop() {
    if (thread_.joinable()) {
      stopping_.store(true);
      thread_.join();
    }
    return received_;
  }

 private:
  void run() {
    std::size_t answered = 0;
    std::size_t searchedTo = 0;
    while (!stopping_.load()) {
      received_ += readUntilQuiet(master_, 5);
      for (std::size_t at = received_.find("\x1b[c", searchedTo); at != std::string::npos;
           at = received_.find("\x1b[c", searchedTo)) {
        searchedTo = at + 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        const std::string& answer =
            answers_.empty() ? std::string() : answers_[std::min(answered, answers_.size() - 1)];
        ++answered;
        if (!answer.empty() && ::write(master_, answer.data(), answer.size()) < 0) return;
      }
    }
    received_ += readUntilQuiet(master_, 20);
  }

  int master_;
  std::vector<std::string> answers_;
  int delayMs_;
  std::atomic<bool> stopping_{false};
  std::string received_;
  std::thread thread_;
};

const std::string kQuestions = "\x1bP$q q\x1b\\\x1b]12;?\x1b\\\x1b[?u\x1b[c";
// The colour answered is checked: the trainer's grey set and asked for, then the reset and
// asked for.
const std::string kGrey = "\x1b]12;rgb:aa/aa/aa\x1b\\";
const std::string kReset = "\x1b]112;\x1b\\";
const std::string kCheck = kGrey + "\x1b]12;?\x1b\\\x1b[c" + kReset + "\x1b]12;?\x1b\\\x1b[c";

struct Answered {
  const char* name;
  bool entryAnswers;                 // the description names the request (u9)
  bool entryResets;                  // it names the colour's reset (Cr)
  std::string styleReset;            // its Se
  std::vector<std::string> answers;  // to each round of questions; none: silent
  std::string sent;                  // after the first questions: the check, the start bytes
  std::string restored;              // the colour and the look at the end
};

const std::string kColour = "\x1b]12;rgb:1234/5678/9abc\x1b\\";
const std::string kBlack = "\x1b]12;rgb:0000/0000/0000\x1b\\";
const std::string kAnsweredGrey = "\x1b]12;rgb:aaaa/aaaa/aaaa\x1b\\";

const Answered kAnswered[] = {
    // The reset gives back what was answered: the way back is the reset, exact even where
    // the answer was black for a cursor drawn in the cells' colours.
    {"style and colour, the reset gives the colour back",
     true,
     false,
     "",
     {"\x1bP1$r2 q\x1b\\" + kColour + "\x1b[?64;1c", kAnsweredGrey + "\x1b[?64;1c",
      kColour + "\x1b[?64;1c"},
     kCheck + kGrey,
     kReset + "\x1b[2 q"},
    {"a colour of the user's own, which the reset would not give back",
     true,
     false,
     "",
     {kColour + "\x1b[?64;1c", kAnsweredGrey + "\x1b[?64;1c", kBlack + "\x1b[?64;1c"},
     kCheck + kGrey,
     kColour + "\x1b[0 q"},
    // A terminal that answers black whatever its cursor is gets its own colour back by the
    // reset, and keeps it all along where it is not known to take the reset.
    {"a colour that does not change, no reset known",
     true,
     false,
     "",
     {kBlack + "\x1b[?1;2c"},
     kCheck,
     kReset + "\x1b[0 q"},
    {"a colour that does not change, the reset known",
     true,
     true,
     "",
     {kBlack + "\x1b[?1;2c"},
     kCheck + kGrey,
     kReset + "\x1b[0 q"},
    {"no answer to the check",
     true,
     false,
     "",
     {kColour + "\x1b[?1;2c", ""},
     kCheck,
     kReset + "\x1b[0 q"},
    {"style alone, no reset known",
     true,
     false,
     "",
     {"\x1bP1$r3 q\x1b\\\x1b[?1;2c"},
     "",
     "\x1b[3 q"},
    {"style alone, the reset known",
     true,
     true,
     "",
     {"\x1bP1$r3 q\x1b\\\x1b[?1;2c"},
     kGrey,
     kReset + "\x1b[3 q"},
    {"attributes alone, the entry's style reset",
     true,
     false,
     "\x1b[2 q",
     {"\x1b[?1;2c"},
     "",
     "\x1b[2 q"},
    {"malformed answers",
     true,
     true,
     "",
     {"\x1bP1$r2q\x1b\\\x1b]12;rgb:12/34\x1b\\\x1b[?1;2c"},
     kGrey,
     kReset + "\x1b[0 q"},
    {"silent", true, true, "", {}, kGrey, kReset + "\x1b[0 q"},
    {"not asked: the entry names no request", false, true, "", {}, kGrey, kReset + "\x1b[0 q"},
};

// The restore gives back exactly what the terminal answered and can be believed, the
// defaults where it did not (its own look, its own colour by the reset), and leaves alone
// the colour it cannot give back; a terminal that answers nothing holds the start up for the
// limit.
TEST(TerminalSession, GivesBackTheCursorTheTerminalAnswered) {
  for (const Answered& run : kAnswered) {
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    TerminalProfile profile = profileOf(TerminalKind::Xterm);
    profile.answers = run.entryAnswers;
    profile.resetsCursorColour = run.entryResets;
    profile.cursorStyleReset = run.styleReset;
    TerminalSession session(pty.slave, false, profile);
    TerminalKeys keys(session, InputEncoding::Utf8, monotonicMs);
    TerminalConsoleModes modes(session, keys, profile);
    AnsweringTerminal terminal(pty.master, run.answers);
    const std::int64_t startedMs = monotonicMs();
    modes.takeOver();
    const std::int64_t tookMs = monotonicMs() - startedMs;
    modes.giveBack();
    const std::string questions = run.entryAnswers ? kQuestions : "";
    EXPECT_EQ(::testing::PrintToString(terminal.stop()),
              ::testing::PrintToString(questions + run.sent + "\x1b[0m\x1b[?7h" + run.restored +
                                       "\x1b[?25h"))
        << run.name;
    if (run.entryAnswers && run.answers.empty()) {
      EXPECT_GE(tookMs, kAnswerLimitMs) << run.name;
    }
  }
}

// Where the keyboard protocol is on offer (kitty 0.26's answers, recorded), its flags are
// pushed for the run and popped first thing on the way out, so the keys are the terminal's
// own again before anything else; where the flags are not answered, neither is sent.
TEST(TerminalSession, PushesTheKeyboardProtocolWhereItIsOnOfferAndPopsItAtTheEnd) {
  const std::string kitty = "\x1b]12;rgb:cccc/cccc/cccc\x1b\\";
  const struct {
    const char* name;
    std::string firstAnswer;
    bool protocol;
  } runs[] = {
      {"kitty", "\x1bP1$r1 q\x1b\\" + kitty + "\x1b[?0u\x1b[?62;c", true},
      {"flags already pushed by another", "\x1b[?31u\x1b[?62;c", true},
      {"no flags answered", "\x1bP1$r1 q\x1b\\" + kitty + "\x1b[?62;c", false},
      {"a malformed flags answer", "\x1b[?1;2u\x1b[?62;c", false},
  };
  for (const auto& run : runs) {
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    TerminalProfile profile = xtermProfile();
    profile.answers = true;
    TerminalSession session(pty.slave, false, profile);
    TerminalKeys keys(session, InputEncoding::Utf8, monotonicMs);
    TerminalConsoleModes modes(session, keys, profile);
    AnsweringTerminal terminal(
        pty.master, {run.firstAnswer, kAnsweredGrey + "\x1b[?62;c", kitty + "\x1b[?62;c"});
    modes.takeOver();
    EXPECT_EQ(session.keyboardProtocol(), run.protocol) << run.name;
    modes.giveBack();
    const std::string sent = terminal.stop();
    const std::size_t push = sent.find("\x1b[>24u");
    const std::size_t pop = sent.find("\x1b[<u");
    EXPECT_EQ(push != std::string::npos, run.protocol) << run.name;
    if (!run.protocol) {
      EXPECT_EQ(pop, std::string::npos) << run.name;
      continue;
    }
    // Pushed once, after the questions and with the keypad's switch; popped once, before the
    // restore proper.
    EXPECT_TRUE(sent.substr(0, push).ends_with("\x1b[c\x1b[?1h\x1b=")) << run.name;
    EXPECT_EQ(sent.find("\x1b[>24u", push + 1), std::string::npos) << run.name;
    EXPECT_TRUE(sent.substr(pop).starts_with("\x1b[<u\x1b[0m\x1b[?7h")) << run.name;
    EXPECT_EQ(sent.find("\x1b[<u", pop + 1), std::string::npos) << run.name;
    EXPECT_TRUE(sent.substr(0, pop).ends_with("\x1b[?1l\x1b>")) << run.name;
  }
}

// Where the cursor colour is left alone (rxvt-unicode's answers, an entry without the reset),
// the looks are the steady underline and block, which terminals that draw a cursor of no
// colour of its own from its cell show on black; no colour is ever sent, nor its reset.
TEST(TerminalSession, LeavesTheColourAloneWithTheSteadyLooks) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  TerminalProfile profile = askedProfile();
  TerminalSession session(pty.slave, false, profile);
  TerminalDisplay display(session, GlyphSet::Unicode);
  TerminalKeys keys(session, InputEncoding::Utf8, monotonicMs);
  TerminalConsoleModes modes(session, keys, profile);
  AnsweringTerminal terminal(pty.master, {"\x1b[?1;2c"});
  modes.takeOver();
  const ScreenCell cell{'A', 0x07};
  display.writeCells(10, 1, {&cell, 1});
  for (CursorLook look : {CursorLook::Underline, CursorLook::HalfBlock, CursorLook::Underline}) {
    display.moveCursor(10, 1);
    display.setCursorLook(look);
    display.present();
  }
  modes.giveBack();
  const std::string sent = terminal.stop();
  EXPECT_EQ(sent.find("\x1b]12;r"), std::string::npos);
  EXPECT_EQ(sent.find("\x1b]112"), std::string::npos);
  std::string looks;
  const std::size_t asked = sent.find("\x1b[c");
  for (std::size_t at = sent.find(" q", asked); at != std::string::npos;
       at = sent.find(" q", at + 1)) {
    looks += sent[at - 1];
  }
  // The three looks, then the terminal's own default at the end.
  EXPECT_EQ(looks, "4240");
}

// With the keys read elsewhere (standard input redirected), nobody would read the answers:
// they would be left for the shell. The terminal is asked nothing.
TEST(TerminalSession, AsksNothingWhereItsKeysAreNotRead) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  TerminalProfile profile = askedProfile();
  TerminalSession session(pty.slave, false, profile);
  TerminalKeys keys(session, InputEncoding::Utf8, monotonicMs);
  TerminalConsoleModes modes(session, keys, profile, TerminalConsoleModes::KeysRead::Elsewhere);
  modes.takeOver();
  modes.giveBack();
  EXPECT_EQ(::testing::PrintToString(readUntilQuiet(pty.master)),
            ::testing::PrintToString(std::string("\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h")));
}

// Keys typed before the start, and between the answers, are keys; the answers are not.
TEST(TerminalSession, AnswersStayOutOfTheKeys) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  typeWithoutEcho(pty);
  TerminalProfile profile = askedProfile();
  TerminalSession session(pty.slave, false, profile);
  TerminalKeys keys(session, InputEncoding::Utf8, monotonicMs);
  TerminalConsoleModes modes(session, keys, profile);
  ASSERT_TRUE(pty.type("x\x1b[A"));
  AnsweringTerminal terminal(
      pty.master, {"\x1bP1$r2 q\x1b\\y\x1b]12;rgb:1/2/3\x1b\\\x1b[?1;2c",
                   "\x1b]12;rgb:aa/aa/aa\x07z\x1b[?1;2c", "\x1b]12;rgb:0/0/0\x07\x1b[?1;2c"});
  modes.takeOver();
  for (Key expected : {textKey('x'), extendedKey(scan::kUp), textKey('y'), textKey('z')}) {
    EXPECT_EQ(keys.nextKey(), expected) << int(expected.code);
  }
  EXPECT_FALSE(keys.keyWaiting());
  modes.giveBack();
  EXPECT_TRUE(terminal.stop().ends_with("\x1b]12;rgb:1/2/3\x1b\\\x1b[2 q\x1b[?25h"));
}

// A key typed while the questions are out is decoded as it is read, so it keeps that time: a
// lone Esc before the answers is the Esc key once its timeout has passed from its read, not
// from the first read of keys after the start.
TEST(TerminalSession, KeysTypedDuringTheQuestionsKeepTheTimeTheyWereRead) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  typeWithoutEcho(pty);
  TerminalProfile profile = askedProfile();
  TerminalSession session(pty.slave, false, profile);
  std::int64_t nowMs = 1000;
  TerminalKeys keys(session, InputEncoding::Utf8, [&nowMs] { return nowMs; });
  TerminalConsoleModes modes(session, keys, profile);
  ASSERT_TRUE(pty.type("\x1b"));
  AnsweringTerminal terminal(pty.master, {"\x1b[?1;2c"});
  modes.takeOver();
  nowMs += KeyDecoder::kEscapeTimeoutMs;
  EXPECT_TRUE(keys.keyWaiting());
  EXPECT_EQ(keys.nextKey(), characterKey(27));
  EXPECT_FALSE(keys.keyWaiting());
  modes.giveBack();
}

// A terminal slower than the limit: its answers, when they come, are no keys, and the end
// falls back to the defaults.
TEST(TerminalSession, LateAnswersStayOutOfTheKeys) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  TerminalProfile profile = askedProfile();
  profile.resetsCursorColour = true;
  TerminalSession session(pty.slave, false, profile);
  TerminalKeys keys(session, InputEncoding::Utf8, monotonicMs);
  TerminalConsoleModes modes(session, keys, profile);
  AnsweringTerminal terminal(pty.master, {"\x1bP1$r2 q\x1b\\\x1b]12;rgb:1/2/3\x1b\\\x1b[?1;2c"},
                             kAnswerLimitMs + 100);
  modes.takeOver();
  pty.waitUntilReadable();  // the answers, which come after the limit
  ASSERT_TRUE(pty.type("z"));
  EXPECT_EQ(keys.nextKey(), textKey('z'));
  EXPECT_FALSE(keys.keyWaiting());
  modes.giveBack();
  EXPECT_TRUE(terminal.stop().ends_with("\x1b]112;\x1b\\\x1b[0 q\x1b[?25h"));
}

class TerminalKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.master, 0);
    session_.setResizeListener(&display_);
    modes_.takeOver();
    readUntilQuiet(pty_.master, 0);
  }
  void TearDown() override {
    modes_.giveBack();
    session_.setResizeListener(nullptr);
  }

  PseudoTerminal pty_;
  TerminalSession session_{pty_.slave, false, TerminalProfile{}};
  TerminalDisplay display_{session_, GlyphSet::Unicode};
  // The time the keys see: it moves only when a test moves it.
  std::int64_t nowMs_ = 1000;
  TerminalKeys keys_{session_, InputEncoding::Utf8, [this] { return nowMs_; }};
  TerminalConsoleModes modes_{session_, keys_, TerminalProfile{}};
};

TEST_F(TerminalKeysTest, EveryControlKeyArrivesAsItsCode) {
  // Interrupt, suspend, flow control, quoting and CR/NL translation are all off.
  ASSERT_TRUE(pty_.type("\x03\x1a\x13\x11\x16\r\n\x1c\x7f\x1b[A\xc3\xa9"));
  for (Key expected : {characterKey(3), characterKey(26), characterKey(19), characterKey(17),
                       characterKey(22), characterKey(13), characterKey(10), characterKey(28),
                       characterKey(8), extendedKey(scan::kUp), textKey(0x82)}) {
    EXPECT_EQ(keys_.nextKey(), expected) << int(expected.code);
  }
  keys_.setCapsLock(true);
  ASSERT_TRUE(pty_.type("q"));
  EXPECT_EQ(keys_.nextKey(), textKey('Q'));
}

TEST_F(TerminalKeysTest, LoneEscWaitsForTheTimeoutAndDiscardEmptiesTheQueue) {
  ASSERT_TRUE(pty_.type("\x1b"));
  pty_.waitUntilReadable();
  EXPECT_FALSE(keys_.keyWaiting());
  nowMs_ += KeyDecoder::kEscapeTimeoutMs - 1;
  EXPECT_FALSE(keys_.keyWaiting());
  nowMs_ += 1;
  EXPECT_TRUE(keys_.keyWaiting());
  EXPECT_EQ(keys_.nextKey(), characterKey(27));

  ASSERT_TRUE(pty_.type("abc"));
  pty_.waitUntilReadable();
  EXPECT_TRUE(keys_.keyWaiting());
  keys_.discardWaitingKeys();
  EXPECT_FALSE(keys_.keyWaiting());
}

TEST_F(TerminalKeysTest, SizeChangeWhileWaitingRedrawsTheWholeFrame) {
  display_.present();
  readUntilQuiet(pty_.master, 50);
  ::raise(SIGWINCH);
  ASSERT_TRUE(pty_.type("k"));
  EXPECT_EQ(keys_.nextKey(), textKey('k'));
  const std::string redrawn = readUntilQuiet(pty_.master, 50);
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
}

}  // namespace
}  // namespace keyclack
