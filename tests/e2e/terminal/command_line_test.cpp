// The command line as any Linux tool answers it: help and version on standard output, an
// unknown argument named on standard error; none of them touches the terminal's modes or
// screen.
#include <string>

#include "tests/e2e/terminal/trainer_session.h"

namespace keyclack::e2e {
namespace {

struct Invocation {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::string text;  // everything the terminal shows, each line ended
};

// The terminal's rows down to the last that holds anything, each ended by a line feed.
std::string shownText(const PtyScreen& screen) {
  std::string text;
  int last = 0;
  for (int row = 1; row <= screen.rows(); ++row) {
    if (!screen.row(row).empty()) last = row;
  }
  for (int row = 1; row <= last; ++row) text += screen.row(row) + "\n";
  return text;
}

void PrintTo(const Invocation& invocation, std::ostream* out) { *out << invocation.name; }

class CommandLineTest : public TrainerTest, public ::testing::WithParamInterface<Invocation> {};

TEST_P(CommandLineTest, AnswersWithoutTouchingTheTerminal) {
  const Invocation& invocation = GetParam();
  Launch launch = trainerLaunch();
  launch.arguments = invocation.arguments;
  start(launch);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
  EXPECT_EQ(screen_->exitCode(), invocation.exitCode);
  EXPECT_EQ(shownText(*screen_), invocation.text);
  // Plain lines only: no escape sequence, so no mode, colour, cursor or screen change.
  EXPECT_EQ(screen_->output().find('\x1b'), std::string::npos) << screen_->dump();
  EXPECT_EQ(termiosDifferences(screen_->termiosAtStart(), screen_->currentTermios()), "");
}

const std::string kUsageLine = "Usage: keyclack [--help | --version | --check-sound]";

const std::string kHelp =
    kUsageLine +
    "\n"
    "\n"
    "A Morse code trainer for a text terminal with a speaker. With no arguments it\n"
    "draws its menu on the terminal and plays its tones; the menu offers Learn\n"
    "Characters, Type Characters, Speed, Help and Exit. A choice takes effect after\n"
    "Enter; the grave accent (`) leaves Learn and Type; Ctrl-C stops at any prompt.\n"
    "\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "      --check-sound  play a short tone through the device the trainer would use,\n"
    "                     say which, and exit (1 when no device answered)\n"
    "\n"
    "The terminal needs 80 columns and 25 rows. Environment: TERM names the\n"
    "terminal; LC_ALL, LC_CTYPE or LANG naming UTF-8 give the PC glyphs, any other\n"
    "locale plain ASCII stand-ins. KEYCLACK_AUDIO=pulse plays only through the sound\n"
    "server, =alsa only through ALSA's default device, =none silently; unset, the\n"
    "trainer tries the sound server, then ALSA, then goes on silently.\n"
    "\n"
    "See keyclack(1).\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        Invocation{"Help", {"--help"}, 0, kHelp}, Invocation{"ShortHelp", {"-h"}, 0, kHelp},
        Invocation{"Version", {"--version"}, 0, "keyclack " KEYCLACK_VERSION "\n"},
        Invocation{"UnknownOption",
                   {"--fast"},
                   2,
                   "keyclack: unknown argument '--fast'; try 'keyclack --help'\n"},
        Invocation{
            "Operand", {"sos"}, 2, "keyclack: unknown argument 'sos'; try 'keyclack --help'\n"},
        Invocation{"TwoRequests",
                   {"--help", "--version"},
                   2,
                   "keyclack: unknown argument '--version'; try 'keyclack --help'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help goes to standard output, so it can be paged or kept; the error stays off it.
TEST_F(TrainerTest, HelpIsOnStandardOutputAndTheErrorIsNot) {
  Launch launch = trainerLaunch();
  launch.stdoutMode = StdoutMode::pipe;
  launch.arguments = {"--help"};
  start(launch);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000)));
  EXPECT_EQ(screen_->capturedStdout(), kHelp);
  EXPECT_EQ(screen_->row(1), "");

  launch.arguments = {"-x"};
  start(launch);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000)));
  EXPECT_EQ(screen_->capturedStdout(), "");
  EXPECT_EQ(screen_->row(1), "keyclack: unknown argument '-x'; try 'keyclack --help'");
}

}  // namespace
}  // namespace keyclack::e2e
