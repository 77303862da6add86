// The page in chromium, driven with real key events: the menu as text, the line editor's
// keys, the controls for the keys the browser keeps, the activities, and the ways out.
#include <string>
#include <vector>

#include "tests/e2e/terminal/menu_rows.h"
#include "tests/e2e/web/web_test_support.h"

namespace keyclack::e2e {
namespace {

using PageTest = WebPageTest;
using PageInBothTest = BothBrowsersTest;

TEST_P(PageInBothTest, TheMenuAndTitleAreTextOnThePage) {
  ASSERT_TRUE(startAtMenu());
  const PageScreen s = page_->screen();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.row(row), expectedMenuRow(row)) << "row " << row;
  EXPECT_EQ(s.cursorLook, "underline");
  // The title black on light grey, the rest light grey on black.
  EXPECT_NE(page_->rowHtml(1).find("<span class=\"f0 b7\">Keyclack By: QOVRIN</span>"),
            std::string::npos)
      << page_->rowHtml(1);
  EXPECT_EQ(page_->rowHtml(4).find("f0 b7"), std::string::npos) << page_->rowHtml(4);
}

struct EditStep {
  std::string action;  // "type TEXT" or "press KEYS"
  std::string row;     // row 10 afterwards
  int column;          // where the cursor waits
  std::string look;
};

// The terminal build's table, key for key, as browser key events.
TEST_P(PageInBothTest, EditingKeysChangeTheLineAndTheCursorAsTyped) {
  const std::string k = "Select One: ";
  const std::vector<EditStep> steps = {
      {"type abc def", k + "ABC DEF", 20, "underline"},
      {"press Backspace", k + "ABC DE", 19, "underline"},
      {"press Home", k + "ABC DE", 13, "underline"},
      {"type z", k + "ZBC DE", 14, "underline"},
      {"press Insert", k + "ZBC DE", 14, "half"},
      {"type x", k + "ZXBC DE", 15, "half"},
      {"press ArrowLeft", k + "ZXBC DE", 14, "underline"},  // a move ends insert mode
      {"press Delete", k + "ZBC DE", 14, "underline"},
      {"press Control+ArrowRight", k + "ZBC DE", 17, "underline"},
      {"press Control+ArrowLeft", k + "ZBC DE", 13, "underline"},
      {"press Control+ArrowRight", k + "ZBC DE", 17, "underline"},
      {"press Control+End", k + "ZBC", 17, "underline"},
      {"press Escape", "Select One:", 13, "underline"},
      {"press Control+a", k + "\u263A", 14, "underline"},   // Ctrl-A shows its glyph
      {"press Control+h", "Select One:", 13, "underline"},  // Ctrl-H deletes like Backspace
      {"type sos", k + "SOS", 16, "underline"},
      {"press Shift+S", k + "SOSs", 17, "underline"},  // Shift gives a small letter
      {"press End", k + "SOSs", 17, "underline"},
      {"press ArrowRight", k + "SOSs", 18, "underline"},  // at the end it types a space
      {"press Tab", k + "SOSs", 21, "underline"},
  };
  ASSERT_TRUE(startAtMenu());
  for (const EditStep& step : steps) {
    const auto space = step.action.find(' ');
    const std::string verb = step.action.substr(0, space);
    const std::string what = step.action.substr(space + 1);
    if (verb == "type") {
      page_->type(what);
    } else {
      page_->press(what);
    }
    ASSERT_TRUE(waitUntil(
        [&](const PageScreen& s) {
          return s.row(10) == step.row && pageWaitingAt(s, 10, step.column) &&
                 s.cursorLook == step.look;
        },
        step.action + ": row 10 \"" + step.row + "\" with the cursor at " +
            std::to_string(step.column)));
  }
  page_->press("Escape");
  answer("q");
  ASSERT_TRUE(waitUntil(
      [](const PageScreen& s) { return s.row(10) == "Select One: Q" && pageMenuWaiting(s); },
      "the menu after an answer that is no choice"));
  EXPECT_EQ(page_->screen().row(11), "");
}

TEST_F(PageTest, TheControlsSendTheKeysTheBrowserKeeps) {
  ASSERT_TRUE(startAtMenu());
  std::string labels;
  for (int key = 1; key <= 10; ++key) {
    labels.resize(static_cast<std::size_t>((key - 1) * 8), ' ');
    labels += std::to_string(key);
  }
  page_->click("button[data-key='t']");  // Ctrl-T
  ASSERT_TRUE(
      waitUntil([&](const PageScreen& s) { return s.row(25) == labels && pageMenuWaiting(s); },
                "the key labels on row 25"));
  page_->type("abc");
  page_->press("Home");
  page_->click("button[data-key='n']");  // Ctrl-N: to the end, as End
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return pageWaitingAt(s, 10, 16); }, "the end"));
  page_->click("button[data-key='w']");  // Ctrl-W: a character of its own
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.row(10) == "Select One: ABC\u21A8"; },
                        "Ctrl-W's glyph"));
  page_->click("button[data-key='t']");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.row(25).empty(); }, "row 25 blank"));
}

TEST_F(PageTest, ALineThatIsNoAnswerIsRefusedWithRedoFromStart) {
  ASSERT_TRUE(startAtMenu());
  answer("a,b");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return pageMenuWaiting(s, 13); },
                        "the prompt on row 13"));
  const PageScreen s = page_->screen();
  EXPECT_EQ(s.row(10), "Select One: A,B");
  EXPECT_EQ(s.row(11), "");
  EXPECT_EQ(s.row(12), "Redo from start");
}

TEST_F(PageTest, LearnJudgesTheAnswer) {
  ASSERT_TRUE(startAtMenu());
  ASSERT_TRUE(chooseSpeed('3'));
  answer("l");
  ASSERT_TRUE(
      waitUntil([](const PageScreen& s) { return s.contains("What Letter:"); }, "the drill"));
  // No character has the pattern of a question mark.
  answer("?");
  ASSERT_TRUE(
      waitUntil([](const PageScreen& s) { return s.contains("Wrong [Press Enter To Continue]"); },
                "the answer judged"));
  answer("");
  page_->type("`");
  answer("");
  EXPECT_TRUE(startAtMenu());
}

TEST_P(PageInBothTest, TypeEchoesAndSendsALineThenAsksAgain) {
  ASSERT_TRUE(startAtMenu());
  ASSERT_TRUE(chooseSpeed('3'));
  answer("t");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.row(4) == "Enter Character(s):"; },
                        "the sender"));
  answer("sos");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.row(4) == "Enter Character(s): SOS"; },
                        "the line echoed"));
  ASSERT_TRUE(waitUntil(
      [](const PageScreen& s) {
        return s.row(4) == "Enter Character(s):" && pageWaitingAt(s, 4, 21);
      },
      "the sender asking again", std::chrono::seconds(10)));
}

// Exit sends the sign-off and ends the program; the page says so and starts it again
// without a reload.
TEST_F(PageTest, TheSignOffEndsTheProgramAndThePageOffersARestart) {
  ASSERT_TRUE(startAtMenu());
  answer("e");
  ASSERT_TRUE(
      waitUntil([](const PageScreen& s) { return s.ended; }, "the end", std::chrono::seconds(15)));
  PageScreen s = page_->screen();
  EXPECT_TRUE(s.contains("73 DE QOVRIN")) << s.text();
  EXPECT_EQ(s.ending, "You chose Exit.");
  EXPECT_EQ(s.exitText, "Exit code 0.");
  EXPECT_EQ(s.standardOutput, "");
  EXPECT_EQ(s.focus, "restart");
  // The cursor stays where the program left it, as a terminal's does.
  EXPECT_EQ(s.cursorLook, "underline");
  EXPECT_EQ(s.drawnCursorRow, s.cursorRow);
  EXPECT_GT(s.drawnCursorRow, 0);
  EXPECT_NE(s.said.find("73 DE QOVRIN"), std::string::npos) << s.said;

  page_->press("Enter");  // the focused restart button
  ASSERT_TRUE(startAtMenu());
  s = page_->screen();
  EXPECT_FALSE(s.ended);
  EXPECT_FALSE(s.contains("73 DE QOVRIN"));
}

// Ctrl-C at a prompt: "*Break*" after the typed text, the pause, and its report on the page.
TEST_F(PageTest, ABreakStopsWithItsReportAndThePageShowsIt) {
  ASSERT_TRUE(startAtMenu());
  page_->type("l");
  page_->press("Control+c");
  ASSERT_TRUE(
      waitUntil([](const PageScreen& s) { return s.row(11) == "Hit any key to return to system"; },
                "the pause"));
  EXPECT_EQ(page_->screen().row(10), "Select One: L*Break*");
  // Keys pressed during the pause's short wait are discarded: one is offered until taken.
  for (int attempt = 0; attempt < 10 && !page_->screen().ended; ++attempt) {
    page_->press("x");
    page_->waitForScreen([](const PageScreen& s) { return s.ended; },
                         std::chrono::milliseconds(300));
  }
  const PageScreen s = page_->screen();
  ASSERT_TRUE(s.ended) << s.text();
  EXPECT_EQ(s.ending, "Stopped with Ctrl-Break.");
  EXPECT_EQ(s.exitText, "Exit code 0.");
  EXPECT_EQ(s.standardOutput, "*Break*\nHit any key to return to system\n");
  EXPECT_EQ(s.row(10), "Select One: L*Break*");
}

INSTANTIATE_TEST_SUITE_P(Browsers, PageInBothTest,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), browserName);

}  // namespace
}  // namespace keyclack::e2e
