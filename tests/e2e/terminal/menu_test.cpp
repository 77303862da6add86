// The main menu on a real terminal: its cells and colours, help and redraws, dispatch.
#include <cctype>
#include <sstream>

#include "tests/e2e/terminal/trainer_session.h"

namespace keyclack::e2e {
namespace {

constexpr int kTitleRow = 1;
constexpr int kTitleFirstColumn = 25;
constexpr int kTitleLastColumn = 43;  // "Keyclack By: QOVRIN" is 19 cells

std::string helpRow(int row) {
  const char* lines[] = {"- Type correct key when character sent",
                         "- Sends character entered by user", "- Adjust sending speed"};
  std::string text = expectedMenuRow(row);
  text.resize(24, ' ');
  return text + lines[row - 4];
}

// Every cell's colours: black on light grey for the title, white on black elsewhere.
std::string colourFaults(const PtyScreen& screen) {
  std::ostringstream faults;
  int shown = 0;
  for (int r = 1; r <= screen.rows(); ++r) {
    for (int c = 1; c <= screen.columns(); ++c) {
      bool title = r == kTitleRow && c >= kTitleFirstColumn && c <= kTitleLastColumn;
      Cell cell = screen.cell(r, c);
      int fg = title ? 0 : 7;
      int bg = title ? 7 : 0;
      if ((cell.fg != fg || cell.bg != bg || cell.blink) && shown++ < 8) {
        faults << "row " << r << " col " << c << " '" << cell.text << "' fg " << cell.fg << " bg "
               << cell.bg << (cell.blink ? " blink" : "") << "; ";
      }
    }
  }
  return faults.str();
}

using MenuTest = TrainerTest;

TEST_F(MenuTest, FirstScreenShowsTheMenuInItsColoursWithTheCursorAfterThePrompt) {
  startAtMenu();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen_->row(r), expectedMenuRow(r)) << "row " << r;
  EXPECT_EQ(screen_->text(10, 1, 12), "Select One: ");
  EXPECT_EQ(colourFaults(*screen_), "");
  Cursor where = screen_->cursor();
  EXPECT_EQ(where.row, 10);
  EXPECT_EQ(where.column, 13);
  EXPECT_TRUE(where.visible);
  EXPECT_EQ(where.shape, CursorShape::underline);
}

TEST_F(MenuTest, TheGridStaysAtTheTopLeftOfALargerTerminalAndIsRedrawnAfterResizes) {
  Launch launch = trainerLaunch();
  launch.rows = 30;
  launch.columns = 100;
  startAtMenu(launch);
  for (int r = 1; r <= 30; ++r) EXPECT_EQ(screen_->row(r), expectedMenuRow(r)) << "row " << r;
  // Too small for the title; what fits is the program's business, but it must carry on and
  // show the whole grid again once there is room.
  screen_->resize(10, 30);
  screen_->resize(25, 80);
  waitUntil(
      [](const PtyScreen& s) {
        for (int r = 1; r <= 25; ++r) {
          if (s.row(r) != expectedMenuRow(r)) return false;
        }
        return menuWaiting(s);
      },
      "the menu redrawn whole");
  screen_->send("h\r");
  waitUntil([](const PtyScreen& s) { return s.row(6) == helpRow(6) && menuWaiting(s); },
            "help after the resizes");
}

bool wholeMenuShown(const PtyScreen& screen, const std::string& row25 = "") {
  for (int r = 1; r <= 24; ++r) {
    if (screen.row(r) != expectedMenuRow(r)) return false;
  }
  return screen.row(25) == row25 && menuWaiting(screen);
}

const std::string kKeyLabelRow =
    "1       2       3       4       5       6       7       8       9       10";

// A window too small for the grid names the size it needs on its bottom row, and the grid
// comes back whole once the window holds it.
TEST_F(MenuTest, ASmallWindowShowsTheNoticeUntilItHoldsTheGrid) {
  Launch launch = trainerLaunch();
  launch.rows = 20;
  launch.columns = 60;
  start(launch);
  waitUntil([](const PtyScreen& s) { return menuWaiting(s); }, "the menu in the small window");
  EXPECT_EQ(screen_->row(20), "Keyclack needs an 80x25 window; this one is 60x20");
  EXPECT_EQ(screen_->cell(20, 1).fg, 0);
  EXPECT_EQ(screen_->cell(20, 1).bg, 7);
  EXPECT_EQ(screen_->row(1), expectedMenuRow(1));
  screen_->resize(25, 80);
  waitUntil([](const PtyScreen& s) { return wholeMenuShown(s); }, "the menu redrawn whole");
}

// At 80x24 only the key-label line is missing: the notice comes and goes with it.
TEST_F(MenuTest, At80x24TheNoticeComesWithTheKeyLabelLine) {
  Launch launch = trainerLaunch();
  launch.rows = 24;
  startAtMenu(launch);
  EXPECT_EQ(screen_->row(24), "");
  screen_->send(keys::kCtrlT);
  waitUntil(
      [](const PtyScreen& s) {
        return s.row(24) == "Keyclack needs an 80x25 window; this one is 80x24" && menuWaiting(s);
      },
      "the notice with the key labels on");
  screen_->resize(25, 80);
  waitUntil([](const PtyScreen& s) { return wholeMenuShown(s, kKeyLabelRow); },
            "the menu and the key labels redrawn whole");
}

// Caps Lock is on while the menu runs, so a plain key gives a capital and a shifted one a
// small letter; both must choose Help.
class HelpTest : public TrainerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelpTest, HelpLinesStayBesideTheOptionsThroughRedraws) {
  startAtMenu();
  std::string key = GetParam();
  std::string echo(
      1, static_cast<char>(std::isupper(key[0]) ? std::tolower(key[0]) : std::toupper(key[0])));
  screen_->send(key);
  waitUntil([&](const PtyScreen& s) { return waitingAt(s, 10, 14); }, "the echo");
  EXPECT_EQ(screen_->row(10), "Select One: " + echo);
  screen_->send(keys::kEnter);
  waitUntil([](const PtyScreen& s) { return s.row(4) == helpRow(4) && menuWaiting(s); },
            "help lines and the menu again");

  // An unknown letter, an empty line and a whole word each draw the menu again over it; the
  // last answer stays after the prompt until typed over.
  for (const char* answer : {"x", "", "help"}) {
    screen_->send(std::string(answer) + "\r");
  }
  waitUntil([](const PtyScreen& s) { return s.row(10) == "Select One: HELP" && menuWaiting(s); },
            "the menu after three answers that are no choice");
  for (int r = 1; r <= 25; ++r) {
    std::string expected = r >= 4 && r <= 6 ? helpRow(r) : expectedMenuRow(r);
    if (r == 10) expected = "Select One: HELP";
    EXPECT_EQ(screen_->row(r), expected) << "row " << r;
  }
  EXPECT_EQ(colourFaults(*screen_), "");
}

INSTANTIATE_TEST_SUITE_P(BothCases, HelpTest, ::testing::Values("h", "H"));

struct Activity {
  const char* key;  // as sent; the program sees it with its case swapped
  const char* title;
  int titleColumn;
  bool exitHint;
  int promptRow;  // 0: the activity sounds before it prompts
  const char* prompt;
};

// Names the case in test listings instead of dumping the record's bytes.
void PrintTo(const Activity& activity, std::ostream* out) { *out << activity.key; }

class DispatchTest : public TrainerTest, public ::testing::WithParamInterface<Activity> {};

TEST_P(DispatchTest, EitherCaseOfTheLetterOpensTheActivityOnACleanScreen) {
  const Activity& activity = GetParam();
  startAtMenu();
  screen_->send(std::string(activity.key) + "\r");
  std::string title = activity.title;
  waitUntil(
      [&](const PtyScreen& s) {
        return s.text(1, activity.titleColumn, static_cast<int>(title.size())) == title &&
               s.row(10).empty();
      },
      "the activity's title on a cleared screen");
  for (int c = activity.titleColumn; c < activity.titleColumn + static_cast<int>(title.size());
       ++c) {
    EXPECT_EQ(screen_->cell(1, c).fg, 0);
    EXPECT_EQ(screen_->cell(1, c).bg, 7);
  }
  EXPECT_EQ(screen_->cell(1, activity.titleColumn - 1).bg, 0);
  EXPECT_EQ(screen_->cell(1, activity.titleColumn + static_cast<int>(title.size())).bg, 0);
  if (activity.promptRow == 0) return;
  int promptColumn = static_cast<int>(std::string(activity.prompt).size()) + 1;
  waitUntil([&](const PtyScreen& s) { return waitingAt(s, activity.promptRow, promptColumn); },
            "the activity's prompt");
  EXPECT_EQ(screen_->text(activity.promptRow, 1, promptColumn - 1), activity.prompt);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, DispatchTest,
    ::testing::Values(Activity{"l", "Learn Characters", 25, true, 0, ""},
                      Activity{"L", "Learn Characters", 25, true, 0, ""},
                      Activity{"t", "Type Characters", 25, true, 4, "Enter Character(s): "},
                      Activity{"T", "Type Characters", 25, true, 4, "Enter Character(s): "},
                      Activity{"s", "Speed", 35, false, 7, "Select One: "},
                      Activity{"S", "Speed", 35, false, 7, "Select One: "}),
    [](const auto& info) {
      std::string key = info.param.key;
      return (std::islower(key[0]) ? "Plain" : "Shifted") + key;
    });

}  // namespace
}  // namespace keyclack::e2e
