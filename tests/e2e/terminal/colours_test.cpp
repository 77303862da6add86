// The trainer's two looks, titles and text, on terminals whose terminfo entry has colours and
// on those whose entry has none.
#include <signal.h>

#include <string>

#include "tests/e2e/terminal/trainer_session.h"
#include "tests/unit/terminal/terminal_test_support.h"

namespace keyclack::e2e {
namespace {

struct ColourRun {
  const char* term;
  bool colours;
};

void PrintTo(const ColourRun& run, std::ostream* out) { *out << run.term; }

class TerminalColoursTest : public TrainerTest, public ::testing::WithParamInterface<ColourRun> {};

// The menu's title (row 1, columns 25-43) and the rows of text around it.
TEST_P(TerminalColoursTest, TitleLookAndTextLookFollowTheEntry) {
  const ColourRun& run = GetParam();
  startAtMenu(trainerLaunch(run.term));
  for (int row : {1, 4, 10}) {
    for (int column = 1; column <= 80; ++column) {
      const bool title = row == 1 && column >= 25 && column <= 43;
      const Cell cell = screen_->cell(row, column);
      const std::string where = std::to_string(row) + "," + std::to_string(column);
      EXPECT_FALSE(cell.blink) << where;
      if (run.colours) {
        EXPECT_FALSE(cell.reverse) << where;
        EXPECT_EQ(cell.fg, title ? 0 : 7) << where;
        EXPECT_EQ(cell.bg, title ? 7 : 0) << where;
      } else {
        EXPECT_EQ(cell.reverse, title) << where;
        EXPECT_EQ(cell.fg, kDefaultColor) << where;
        EXPECT_EQ(cell.bg, kDefaultColor) << where;
      }
    }
  }

  screen_->signal(SIGTERM);
  ASSERT_TRUE(screen_->waitForExit(milliseconds(3000))) << screen_->dump();
  EXPECT_TRUE(screen_->penIsDefault());
  if (run.colours) return;
  // Nothing of colour from start to end: no SGR that picks one, no cursor colour.
  for (const std::string& parameters : testing_support::sgrParameters(screen_->output())) {
    EXPECT_FALSE(testing_support::choosesColour(parameters)) << parameters;
  }
  EXPECT_EQ(screen_->output().find("\x1b]12;"), std::string::npos) << tailOf(screen_->output());
  EXPECT_EQ(screen_->output().find("\x1b]112"), std::string::npos) << tailOf(screen_->output());
}

INSTANTIATE_TEST_SUITE_P(Entries, TerminalColoursTest,
                         ::testing::Values(ColourRun{"vt100", false},
                                           ColourRun{"xterm-mono", false},
                                           ColourRun{"xterm-256color", true},
                                           ColourRun{"linux", true}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace keyclack::e2e
