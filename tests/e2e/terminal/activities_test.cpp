// The activities' screens on a real terminal, sent at the fastest speed to keep them short.
#include "tests/e2e/terminal/trainer_session.h"

namespace keyclack::e2e {
namespace {

class ActivityTest : public TrainerTest {
 protected:
  // Speed option 3, checking the speed screen on the way; back at a cleared menu.
  void startAtFastestSpeed() {
    startAtMenu();
    screen_->send("s\r");
    waitUntil([](const PtyScreen& s) { return waitingAt(s, 7, 13); }, "the speed prompt");
    const char* rows[] = {"",           "", " (1) Five WPM", " (2) Thirteen WPM", " (3) Twenty WPM",
                          "Select One:"};
    EXPECT_EQ(screen_->row(1), std::string(34, ' ') + "Speed");
    for (int r = 2; r <= 7; ++r) EXPECT_EQ(screen_->row(r), rows[r - 2]) << "row " << r;
    screen_->send("3\r");
    waitUntil([](const PtyScreen& s) { return menuWaiting(s) && s.row(7) == " (H)elp"; },
              "the menu on a cleared screen");
  }
};

TEST_F(ActivityTest, TypeEchoesInCapitalsThenLeavesAtTheGraveAccent) {
  startAtFastestSpeed();
  screen_->send("t\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 21); }, "the Type prompt");
  EXPECT_EQ(screen_->row(1),
            std::string(24, ' ') + "Type Characters" + std::string(25, ' ') + "` to exit");
  // Shifted keys give small letters under Caps Lock: the line keeps them, the echo does not.
  screen_->send("SoS\r");
  bool sawEcho = false;
  waitUntil(
      [&](const PtyScreen& s) {
        if (s.row(4) == "Enter Character(s): sOs" && s.row(5) == "SOS") sawEcho = true;
        return sawEcho && s.row(5).empty() && waitingAt(s, 4, 21);
      },
      "the echo, then a cleared screen asking again");
  EXPECT_TRUE(sawEcho);
  EXPECT_EQ(screen_->row(4), "Enter Character(s):");

  // Characters after the grave accent are neither echoed nor sent. The accent itself is
  // cleared away at once, so only the letter before it is sure to be seen.
  screen_->send("e`t\r");
  bool sawStop = false;
  waitUntil(
      [&](const PtyScreen& s) {
        if (s.row(5) == "E" || s.row(5) == "E`") sawStop = true;
        if (s.row(5) == "E`T") ADD_FAILURE() << "echoed past the grave accent";
        return menuWaiting(s);
      },
      "the menu after the grave accent");
  EXPECT_TRUE(sawStop);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen_->row(r), expectedMenuRow(r)) << "row " << r;
}

// Glyphs typed or pasted as text whose PC codes are editing keys' (♥ Ctrl-C, § Ctrl-U, ¶
// Ctrl-T, ♪ Enter, ♣ Ctrl-E) are refused with the beep, not acted on; ► (16) is a character.
// The session goes on, and the line is sent as typed.
TEST_F(ActivityTest, GlyphsTypedAsTextAreNoEditingKeys) {
  startAtFastestSpeed();
  screen_->send("t\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 21); }, "the Type prompt");
  const int bellsBefore = screen_->bells();
  screen_->send("a\u2665\u00a7\u00b6\u266a\u2663\u25bab");
  waitUntil(
      [&](const PtyScreen& s) {
        return s.row(4) == "Enter Character(s): A\u25baB" && s.bells() == bellsBefore + 5 &&
               waitingAt(s, 4, 24);
      },
      "the line with ► and five beeps");
  EXPECT_EQ(screen_->row(25), "") << "the key-label line was switched";
  screen_->send("\r");
  bool sawSend = false;
  waitUntil(
      [&](const PtyScreen& s) {
        if (s.row(5) == "A\u25baB") sawSend = true;
        return sawSend && s.row(5).empty() && waitingAt(s, 4, 21);
      },
      "the line sent, then the prompt again");
  EXPECT_FALSE(screen_->exited());
}

TEST_F(ActivityTest, LearnJudgesAWrongAnswerAndLeavesItsHintUnderTheMenu) {
  startAtFastestSpeed();
  screen_->send("l\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 14); }, "the Learn prompt");
  EXPECT_EQ(screen_->row(1),
            std::string(24, ' ') + "Learn Characters" + std::string(24, ' ') + "` to exit");
  EXPECT_EQ(screen_->row(4), "What Letter:");
  // No character is a question mark, so this answer is wrong whatever was sent.
  screen_->send("?\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 8, 1); }, "the Enter line");
  EXPECT_EQ(screen_->row(4), "What Letter: ?");
  EXPECT_EQ(screen_->row(5), "");
  EXPECT_EQ(screen_->row(6), "");
  EXPECT_EQ(screen_->row(7), "Wrong [Press Enter To Continue]");
  // The grave accent at the Enter line is ignored: the next turn starts.
  screen_->send("`\r");
  waitUntil([](const PtyScreen& s) { return waitingAt(s, 4, 14) && s.row(7).empty(); },
            "the next turn's prompt");
  screen_->send("`\r");
  waitUntil([](const PtyScreen& s) { return menuWaiting(s); }, "the menu");
  for (int r = 1; r <= 25; ++r) {
    std::string expected = expectedMenuRow(r);
    if (r == 1) expected += std::string(21, ' ') + "` to exit";
    EXPECT_EQ(screen_->row(r), expected) << "row " << r;
  }
}

}  // namespace
}  // namespace keyclack::e2e
