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
  std::string firstLine;
};

void PrintTo(const Invocation& invocation, std::ostream* out) { *out << invocation.name; }

class CommandLineTest : public TrainerTest, public ::testing::WithParamInterface<Invocation> {};

TEST_P(CommandLineTest, AnswersWithoutTouchingTheTerminal) {
  const Invocation& invocation = GetParam();
  Launch launch = trainerLaunch();
  launch.arguments = invocation.arguments;
  start(launch);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
  EXPECT_EQ(screen_->exitCode(), invocation.exitCode);
  EXPECT_EQ(screen_->row(1), invocation.firstLine);
  // Plain lines only: no escape sequence, so no mode, colour, cursor or screen change.
  EXPECT_EQ(screen_->output().find('\x1b'), std::string::npos) << screen_->dump();
  EXPECT_EQ(termiosDifferences(screen_->termiosAtStart(), screen_->currentTermios()), "");
}

const std::string kUsageLine = "Usage: keyclack [--help | --version]";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(Invocation{"Help", {"--help"}, 0, kUsageLine},
                      Invocation{"ShortHelp", {"-h"}, 0, kUsageLine},
                      Invocation{"Version", {"--version"}, 0, "keyclack " KEYCLACK_VERSION},
                      Invocation{"UnknownOption",
                                 {"--fast"},
                                 2,
                                 "keyclack: unknown argument '--fast'; try 'keyclack --help'"},
                      Invocation{"Operand",
                                 {"sos"},
                                 2,
                                 "keyclack: unknown argument 'sos'; try 'keyclack --help'"},
                      Invocation{"TwoRequests",
                                 {"--help", "--version"},
                                 2,
                                 "keyclack: unknown argument '--version'; try 'keyclack --help'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help goes to standard output, so it can be paged or kept; the error stays off it.
TEST_F(TrainerTest, HelpIsOnStandardOutputAndTheErrorIsNot) {
  Launch launch = trainerLaunch();
  launch.stdoutMode = StdoutMode::pipe;
  launch.arguments = {"--help"};
  start(launch);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000)));
  const std::string help = screen_->capturedStdout();
  EXPECT_TRUE(help.starts_with(kUsageLine + "\n")) << help;
  EXPECT_NE(help.find("--version"), std::string::npos) << help;
  EXPECT_EQ(screen_->row(1), "");

  launch.arguments = {"-x"};
  start(launch);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000)));
  EXPECT_EQ(screen_->capturedStdout(), "");
  EXPECT_EQ(screen_->row(1), "keyclack: unknown argument '-x'; try 'keyclack --help'");
}

}  // namespace
}  // namespace keyclack::e2e
