// Line input at the menu prompt, driven with the byte sequences a real terminal sends.
#include "tests/e2e/terminal/trainer_session.h"

namespace keyclack::e2e {
namespace {

struct EditStep {
  std::string keys;
  std::string row;  // row 10 afterwards, trailing blanks dropped
  int column;       // where the cursor waits for the next key
  CursorShape shape;
};

using LineEditTest = TrainerTest;

// Each step changes what is seen, so waiting for its screen cannot pass on the old one.
TEST_F(LineEditTest, EditingKeysChangeTheLineAndTheCursorAsTyped) {
  const CursorShape over = CursorShape::underline;
  const CursorShape insert = CursorShape::block;
  const std::string k = "Select One: ";
  const std::vector<EditStep> steps = {
      {"abc def", k + "ABC DEF", 20, over},
      {std::string(keys::kBackspace), k + "ABC DE", 19, over},
      {std::string(keys::kHome), k + "ABC DE", 13, over},
      {"z", k + "ZBC DE", 14, over},
      {std::string(keys::kInsert), k + "ZBC DE", 14, insert},
      {"x", k + "ZXBC DE", 15, insert},
      {std::string(keys::kLeft), k + "ZXBC DE", 14, over},  // a move ends insert mode
      {std::string(keys::kDelete), k + "ZBC DE", 14, over},
      {std::string(keys::kCtrlRight), k + "ZBC DE", 17, over},
      {std::string(keys::kCtrlLeft), k + "ZBC DE", 13, over},
      {std::string(keys::kCtrlRight), k + "ZBC DE", 17, over},
      {std::string(keys::kCtrlEnd), k + "ZBC", 17, over},
      // A lone Esc: told from a key sequence only by the pause after it.
      {std::string(keys::kEsc), "Select One:", 13, over},
      {"\x01", k + "\u263A", 14, over},  // Ctrl-A shows its glyph
      {"\b", "Select One:", 13, over},   // Ctrl-H deletes like Backspace
  };
  startAtMenu();
  for (const EditStep& step : steps) {
    screen_->send(step.keys);
    waitUntil(
        [&](const PtyScreen& s) {
          return s.row(10) == step.row && waitingAt(s, 10, step.column) &&
                 s.cursor().shape == step.shape;
        },
        "row 10 \"" + step.row + "\" with the cursor at column " + std::to_string(step.column));
  }
  // The edited-away line left nothing behind, and Enter on it draws the menu again.
  screen_->send("q\r");
  waitUntil([](const PtyScreen& s) { return s.row(10) == "Select One: Q" && menuWaiting(s); },
            "the menu after an answer that is no choice");
  EXPECT_EQ(screen_->row(11), "");
}

TEST_F(LineEditTest, CtrlTShowsAndHidesTheKeyLabelLine) {
  startAtMenu();
  std::string labels;
  for (int key = 1; key <= 10; ++key) {
    labels.resize(static_cast<std::size_t>((key - 1) * 8), ' ');
    labels += std::to_string(key);
  }
  screen_->send(keys::kCtrlT);
  waitUntil([&](const PtyScreen& s) { return s.row(25) == labels && menuWaiting(s); },
            "the key labels on row 25");
  screen_->send(keys::kCtrlT);
  waitUntil([](const PtyScreen& s) { return s.row(25).empty() && menuWaiting(s); },
            "row 25 blank again");
}

struct RefusedLine {
  const char* name;
  const char* keys;
  const char* echo;
};

void PrintTo(const RefusedLine& line, std::ostream* out) { *out << line.name; }

class RefusedLineTest : public TrainerTest, public ::testing::WithParamInterface<RefusedLine> {};

TEST_P(RefusedLineTest, RedoFromStartLeavesARowThenPromptsAgain) {
  startAtMenu();
  screen_->send(std::string(GetParam().keys) + "\r");
  waitUntil([](const PtyScreen& s) { return menuWaiting(s, 13); }, "the prompt on row 13");
  EXPECT_EQ(screen_->row(10), std::string("Select One: ") + GetParam().echo);
  EXPECT_EQ(screen_->row(11), "");
  EXPECT_EQ(screen_->row(12), "Redo from start");
  EXPECT_EQ(screen_->row(13), "Select One:");
  // The same question is still open: a choice given now is taken.
  screen_->send("h\r");
  waitUntil(
      [](const PtyScreen& s) { return s.row(4).ends_with("character sent") && menuWaiting(s); },
      "help after the refused line");
  EXPECT_EQ(screen_->row(12), "Redo from start");
}

INSTANTIATE_TEST_SUITE_P(Lines, RefusedLineTest,
                         ::testing::Values(RefusedLine{"Comma", "a,b", "A,B"},
                                           RefusedLine{"TextAfterQuote", "\"h\"x", "\"H\"X"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keyclack::e2e
