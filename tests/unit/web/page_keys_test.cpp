// Browser key events to the PC keys of the line editor.
#include "platform/web/page_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/web/page_keyboard.h"

namespace keyclack {
namespace {

struct KeyCase {
  std::string key;
  // any of "s" Shift, "c" Ctrl, "a" Alt, "m" Meta; "x" text, "k" the keyboard's Caps Lock on
  std::string modifiers;
  std::optional<Key> expected;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.modifiers << "+" << c.key; }

BrowserKey eventOf(const KeyCase& c) {
  const auto has = [&](char m) { return c.modifiers.find(m) != std::string::npos; };
  return {c.key, has('s'), has('c'), has('a'), has('m'), has('x'), has('k')};
}

class PcKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PcKeyTest, MapsAsThePcKeyboardDoes) {
  EXPECT_EQ(pcKeyOf(eventOf(GetParam())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PcKeyTest,
    ::testing::Values(
        // Characters as typed, in code page 437; the lock is applied later.
        KeyCase{"a", "", textKey('a')}, KeyCase{"A", "s", textKey('A')},
        KeyCase{"7", "", textKey('7')}, KeyCase{" ", "", textKey(' ')},
        KeyCase{"`", "", textKey('`')}, KeyCase{"\xC3\xA9", "", textKey(130)},  // é
        KeyCase{"\xC3\x9F", "", textKey(225)},                                  // ß
        // € has no code of its own: the bell character, which the line editor refuses.
        KeyCase{"\xE2\x82\xAC", "", characterKey(7)},
        // The keyboard's own lock is undone on the letters the trainer's lock swaps.
        KeyCase{"A", "k", textKey('a')}, KeyCase{"a", "ks", textKey('A')},
        KeyCase{"\xC3\x89", "k", textKey(144)},  // É stays
        KeyCase{"7", "k", textKey('7')}, KeyCase{"a", "kc", characterKey(1)},
        // Text: what a dead key, an input method, an on-screen keyboard or a paste gives.
        KeyCase{"`", "x", textKey('`')}, KeyCase{"\xC3\xA9", "x", textKey(130)},
        KeyCase{"S", "xk", textKey('s')}, KeyCase{"\t", "x", characterKey(9)},
        KeyCase{"\n", "x", textKey(' ')}, KeyCase{"\xE2\x82\xAC", "x", characterKey(7)},
        // A name in text is no key's name, and text has no Ctrl or Alt meaning.
        KeyCase{"Enter", "x", std::nullopt}, KeyCase{"q", "xa", textKey('q')},
        // A glyph whose code is a control key's is that glyph, typed or as text: ♥ is no Ctrl-C.
        KeyCase{"\xE2\x99\xA5", "", textKey(3)}, KeyCase{"\xE2\x99\xA5", "x", textKey(3)},
        // The keys of the line editor's table.
        KeyCase{"Enter", "", characterKey(13)}, KeyCase{"Enter", "c", characterKey(10)},
        KeyCase{"Backspace", "", characterKey(8)}, KeyCase{"Backspace", "c", characterKey(127)},
        KeyCase{"Tab", "", characterKey(9)}, KeyCase{"Tab", "s", extendedKey(scan::kShiftTab)},
        KeyCase{"Escape", "", characterKey(27)}, KeyCase{"Delete", "", extendedKey(scan::kDelete)},
        KeyCase{"Insert", "", extendedKey(scan::kInsert)},
        KeyCase{"Home", "", extendedKey(scan::kHome)}, KeyCase{"End", "", extendedKey(scan::kEnd)},
        KeyCase{"ArrowLeft", "", extendedKey(scan::kLeft)},
        KeyCase{"ArrowRight", "s", extendedKey(scan::kRight)},
        KeyCase{"ArrowLeft", "c", extendedKey(scan::kCtrlLeft)},
        KeyCase{"ArrowRight", "c", extendedKey(scan::kCtrlRight)},
        KeyCase{"End", "c", extendedKey(scan::kCtrlEnd)},
        KeyCase{"ArrowUp", "a", extendedKey(scan::kAltUp)},
        KeyCase{"PageDown", "c", extendedKey(scan::kCtrlPageDown)},
        KeyCase{"F1", "", extendedKey(scan::kF1)},
        KeyCase{"F10", "s", extendedKey(scan::kShiftF1 + 9)},
        KeyCase{"F12", "c", extendedKey(scan::kCtrlF12)},
        KeyCase{"F11", "a", extendedKey(scan::kAltF11)}, KeyCase{"F13", "", std::nullopt},
        // Ctrl with a character key gives its control code.
        KeyCase{"a", "c", characterKey(1)}, KeyCase{"C", "cs", characterKey(3)},
        KeyCase{"t", "c", characterKey(20)}, KeyCase{"[", "c", characterKey(27)},
        KeyCase{"]", "c", characterKey(29)}, KeyCase{"\\", "c", characterKey(28)},
        KeyCase{"2", "c", extendedKey(scan::kNul)}, KeyCase{"1", "c", std::nullopt},
        KeyCase{"Cancel", "c", characterKey(3)}, KeyCase{"Pause", "c", characterKey(3)},
        // Alt with a letter or digit has a scan code; AltGr (Ctrl and Alt) gives its character.
        KeyCase{"q", "a", extendedKey(scan::kAltQ)}, KeyCase{"M", "as", extendedKey(scan::kAltM)},
        KeyCase{"0", "a", extendedKey(scan::kAlt0)}, KeyCase{"@", "ca", textKey('@')},
        // Nothing for what the PC keyboard has no key for: the browser keeps those.
        KeyCase{"Shift", "s", std::nullopt}, KeyCase{"Dead", "", std::nullopt},
        KeyCase{"Unidentified", "", std::nullopt}, KeyCase{"c", "m", std::nullopt},
        KeyCase{"Tab", "c", std::nullopt}, KeyCase{"F", "", textKey('F')},
        KeyCase{"Fx", "", std::nullopt}));

// The page's keyboard hands keys on in the order the page queued them, under the trainer's
// Caps Lock as they are taken, and looks ahead without losing a key.
TEST(PageKeyboard, TakesQueuedKeysInOrderUnderTheTrainersCapsLock) {
  class Queue final : public KeyQueue {
   public:
    int takeKey() override {
      if (keys.empty()) return -1;
      const int key = keys.front();
      keys.erase(keys.begin());
      return key;
    }
    void waitForKey() override { ADD_FAILURE() << "waited with no key to come"; }
    void clear() override { keys.clear(); }
    std::vector<int> keys;
  } queue;
  for (const Key key : {characterKey('a'), characterKey('B'), characterKey('1'),
                        extendedKey(scan::kAltQ), characterKey('c'), characterKey('d')}) {
    queue.keys.push_back(packKey(key));
  }
  PageKeyboard keyboard(queue);
  keyboard.setCapsLock(true);
  EXPECT_TRUE(keyboard.keyWaiting());
  EXPECT_EQ(keyboard.nextKey(), characterKey('A'));
  EXPECT_EQ(keyboard.nextKey(), characterKey('b'));
  EXPECT_EQ(keyboard.nextKey(), characterKey('1'));
  EXPECT_EQ(keyboard.nextKey(), extendedKey(scan::kAltQ));
  keyboard.setCapsLock(false);
  EXPECT_EQ(keyboard.nextKey(), characterKey('c'));
  keyboard.discardWaitingKeys();
  EXPECT_FALSE(keyboard.keyWaiting());
}

TEST(PackedKeys, ComeBackAsTheyWentAndNoKeyIsNegative) {
  for (const Key key : {characterKey(0), characterKey(255), textKey(3), extendedKey(scan::kAltF12),
                        extendedKey(scan::kNul)}) {
    const int packed = packKey(key);
    EXPECT_GE(packed, 0);
    EXPECT_EQ(unpackKey(packed), key);
  }
  EXPECT_LT(packKey(std::nullopt), 0);
}

}  // namespace
}  // namespace keyclack
