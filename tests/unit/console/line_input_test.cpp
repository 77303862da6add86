/*
 * Drives LineInput with scripted keys or bytes and checks the answer together with what the user
 * would see: rows, cursor, bells and the keys left unread. A test queues its whole script first
 * and then calls readLine, which takes keys until Enter, a break or the end of input. A pause in
 * the script splits it, so that the keys behind it are not yet waiting and cannot join the group
 * before it. The tests go from the editing keys and their echo, through redirected standard input,
 * to the parsing of the finished line and the repeated question after a refusal.
 */
#include "console/line_input.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/message_catalogue.h"
#include "console/standard_input_keys.h"
#include "tests/fakes/scripted_keys.h"
#include "tests/unit/console/console_test_support.h"

namespace keyclack::testing {
namespace {

// Twelve characters long, so on an empty row the answer starts in column 13. The columns and wrap
// points expected below are counted from that.
const Text kPrompt = "Select One: ";

Key chr(std::uint8_t code) { return characterKey(code); }
Key ext(std::uint8_t scanCode) { return extendedKey(scanCode); }
const Key kLeft = ext(scan::kLeft);
const Key kRight = ext(scan::kRight);
const Key kHome = ext(scan::kHome);
const Key kEnd = ext(scan::kEnd);
const Key kIns = ext(scan::kInsert);
const Key kDel = ext(scan::kDelete);
const Key kTab = chr(9);

// Keys written as texts (each code its character key) and single keys.
struct Piece {
  Piece(const char* codes) {
    // Stops at the first zero byte, so code 0 has to be given as chr(0). The cast keeps codes
    // above 127 from turning negative where char is signed.
    for (const char* c = codes; *c; ++c) keys.push_back(chr(static_cast<std::uint8_t>(*c)));
  }
  Piece(Key key) : keys{key} {}
  std::vector<Key> keys;
};

std::vector<Key> keysOf(std::initializer_list<Piece> pieces) {
  std::vector<Key> keys;
  for (const Piece& piece : pieces) keys.insert(keys.end(), piece.keys.begin(), piece.keys.end());
  return keys;
}

// Ahead queues the keys with no pause between them, so characters can be gathered. KeyByKey puts a
// pause before each key, so every one is handled alone.
enum class Typing { Ahead, KeyByKey };

// Everything one readLine needs, fresh.
struct Rig {
  // A small stringSpaceBytes makes the conversion of a typed line fail, which the conversion trap
  // test needs.
  explicit Rig(std::size_t stringSpaceBytes = kDefaultStringSpaceBytes)
      : screen(display, gate), input(screen, keys, stringSpaceBytes) {
    screen.clearScreen();
  }
  void script(const std::vector<Key>& script, Typing typing) {
    for (const Key& key : script) {
      if (typing == Typing::KeyByKey) keys.pause();
      keys.press(key);
    }
  }
  Text read(const Text& prompt = kPrompt, const InputRequest& request = {}) {
    return input.readLine(prompt, request);
  }

  // Members are built in this order: screen needs display and gate, and input needs screen and
  // keys, so input has to stay last.
  FakeDisplay display;
  FakeBeepGate gate;
  TextScreen screen;
  ScriptedKeys keys;
  LineInput input;
};

// Records where and how the cursor stood each time the editor asked for a key.
class ProbeKeys final : public KeySource {
 public:
  ProbeKeys(KeySource& keys, const FakeDisplay& display) : keys_(keys), display_(display) {}
  bool keyWaiting() override { return keys_.keyWaiting(); }
  Key nextKey() override {
    // Recorded before the key is taken, so the entry shows the cursor as it stands during the
    // wait. Calls to keyWaiting leave no entry.
    seen.push_back(display_.cursor());
    return keys_.nextKey();
  }
  void discardWaitingKeys() override { keys_.discardWaitingKeys(); }
  std::vector<CursorState> seen;

 private:
  KeySource& keys_;
  const FakeDisplay& display_;
};

struct EditCase {
  const char* name;
  // Without the closing Enter, which runEditCases adds.
  std::vector<Key> keys;
  Text answer;
};

// Each case ends with Enter and is run twice: typed ahead (characters gathered in groups)
// and one key at a time. Both must give the same answer and the same screen.
void runEditCases(const std::vector<EditCase>& cases, int bellsPerCase) {
  for (const EditCase& c : cases) {
    Rig ahead;
    Rig single;
    ahead.script(c.keys, Typing::Ahead);
    ahead.keys.enter();
    single.script(c.keys, Typing::KeyByKey);
    single.keys.pause().enter();
    EXPECT_EQ(ahead.read(), c.answer) << c.name;
    EXPECT_EQ(single.read(), c.answer) << c.name << " (key by key)";
    for (int row = 1; row <= 3; ++row) {
      // Comparing the rows as well catches a grouped echo that returns the right answer but leaves
      // other cells on the screen.
      EXPECT_EQ(ahead.display.rowText(row), single.display.rowText(row))
          << c.name << " row " << row;
    }
    EXPECT_EQ(ahead.display.bells(), bellsPerCase) << c.name;
    EXPECT_EQ(single.display.bells(), bellsPerCase) << c.name;
  }
}

// None of these cases may ring the bell: a key with nothing to do, such as Left at the start, Del
// at the end or Backspace on an empty line, passes silently.
TEST(LineEditor, EditingKeys) {
  // Tab stops lie every 8 characters from the start of the answer, not of the screen row. After
  // "ab" a Tab adds 6 spaces to reach 8, and from 8 it goes on to 16. In overwrite mode, a Tab at
  // position 1 of "abcdefghij" blanks b to h, and i and j stay.
  const std::vector<EditCase> cases = {
      {"overwrite by default", keysOf({"abc", kLeft, kLeft, "X"}), "aXc"},
      {"Ctrl-] moves left", keysOf({"abc", chr(29), chr(29), "X"}), "aXc"},
      {"Left stops at 0", keysOf({"ab", kLeft, kLeft, kLeft, "X"}), "Xb"},
      {"Ins inserts", keysOf({"abc", kLeft, kLeft, kIns, "XY"}), "aXYbc"},
      {"Ctrl-R inserts", keysOf({"abc", kHome, chr(18), "X"}), "Xabc"},
      {"Ins twice overwrites", keysOf({"abc", kHome, kIns, kIns, "X"}), "Xbc"},
      {"a move takes insert off", keysOf({"abc", kIns, kLeft, "X"}), "abX"},
      {"Ctrl-J takes insert off", keysOf({"abc", kHome, kIns, chr(10), "X"}), "Xbc"},
      {"Ctrl-J does nothing else", keysOf({"ab", chr(10), "cd"}), "abcd"},
      {"Backspace", keysOf({"abc", chr(8)}), "ab"},
      {"Backspace in the middle", keysOf({"abc", kLeft, chr(8)}), "ac"},
      {"Backspace at 0 deletes the first", keysOf({"abc", kHome, chr(8)}), "bc"},
      {"Backspace on an empty line", keysOf({chr(8), "a"}), "a"},
      {"Backspace keeps insert on", keysOf({"abc", kLeft, kIns, chr(8), "X"}), "aXc"},
      {"Del", keysOf({"abc", kHome, kDel}), "bc"},
      {"Del at the end", keysOf({"abc", kDel}), "abc"},
      {"Del keeps insert on", keysOf({"abc", kHome, kIns, kDel, "X"}), "Xbc"},
      {"127 is a character", keysOf({"ab", chr(127)}), "ab\x7f"},
      {"Right moves", keysOf({"abc", kHome, kRight, "X"}), "aXc"},
      {"Right at the end types a space", keysOf({"ab", kRight, "c"}), "ab c"},
      {"Ctrl-\\ at the end types a space", keysOf({"ab", chr(28), "c"}), "ab c"},
      {"Home and End", keysOf({"abc", kHome, "X", kEnd, "Y"}), "XbcY"},
      {"Ctrl-K and Ctrl-N", keysOf({"abc", chr(11), "X", chr(14), "Y"}), "XbcY"},
      {"Ctrl-Left", keysOf({"one two", ext(scan::kCtrlLeft), "X"}), "one Xwo"},
      {"Ctrl-B from inside a word", keysOf({"alpha beta", kLeft, kLeft, chr(2), "X"}),
       "alpha Xeta"},
      {"Ctrl-B over punctuation", keysOf({"ab.; cd", chr(2), chr(2), "X"}), "Xb.; cd"},
      {"Ctrl-Right", keysOf({"one two", kHome, ext(scan::kCtrlRight), "X"}), "one Xwo"},
      {"Ctrl-F over punctuation", keysOf({"a.. b", kHome, chr(6), "X"}), "a.. X"},
      {"Ctrl-F from the last word", keysOf({"one two", kHome, chr(6), chr(6), "X"}), "one twoX"},
      {"Ctrl-End", keysOf({"abcdef", kLeft, kLeft, kLeft, ext(scan::kCtrlEnd)}), "abc"},
      {"Ctrl-E", keysOf({"abcdef", kHome, kRight, chr(5), "z"}), "az"},
      {"Esc", keysOf({"abc", chr(27), "x"}), "x"},
      {"Ctrl-U", keysOf({"abc", kLeft, chr(21), "x"}), "x"},
      {"Tab to the next stop", keysOf({"ab", kTab, "c"}), "ab      c"},
      {"Tab from a stop", keysOf({"abcdefgh", kTab, "i"}), "abcdefgh        i"},
      {"Tab inserts when insert is on", keysOf({"ab", kHome, kRight, kIns, kTab}), "a       b"},
      {"Tab overwrites when insert is off", keysOf({"abcdefghij", kHome, kRight, kTab}),
       "a       ij"},
      {"Ctrl-A is typed", keysOf({chr(1), "b"}),
       "\x01"
       "b"},
      {"control codes typed",
       keysOf({"z", chr(4), chr(15), chr(16), chr(17), chr(19), chr(22), chr(23), chr(24), chr(25),
               chr(26)}),
       "z\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"},
      {"codes 0 and 253-255 typed", keysOf({chr(0), chr(253), chr(254), chr(255)}),
       Text("\x00\xfd\xfe\xff", 4)},
      {"function keys and unknown keys",
       keysOf({"a", ext(scan::kF1), ext(scan::kF10), ext(scan::kF11), ext(scan::kF12), ext(0x01),
               ext(0x45), ext(0x8F), "b"}),
       "ab"},
  };
  runEditCases(cases, 0);
}

TEST(LineEditor, KeysWithoutMeaningAreRefusedWithTheBeep) {
  // The plain function keys in the test above are ignored in silence, but with Shift, Ctrl or Alt
  // they are refused. The "b" typed after each key shows that editing goes on where it was.
  const std::uint8_t refusedScans[] = {
      scan::kUp,         scan::kDown,         scan::kPageUp,   scan::kPageDown, scan::kCtrlHome,
      scan::kCtrlPageUp, scan::kCtrlPageDown, scan::kShiftTab, scan::kAltQ,     scan::kAltP,
      scan::kAltA,       scan::kAltL,         scan::kAltZ,     scan::kAltM,     scan::kAlt1,
      scan::kAlt0,       scan::kShiftF1,      scan::kCtrlF1,   scan::kAltF10,   scan::kShiftF11,
      scan::kCtrlF12,    scan::kAltF12};
  const std::uint8_t refusedCodes[] = {7, 12, 30, 31};
  std::vector<EditCase> cases;
  for (std::uint8_t scanCode : refusedScans) {
    cases.push_back({"extended key", keysOf({"a", ext(scanCode), "b"}), "ab"});
  }
  for (std::uint8_t code : refusedCodes) {
    cases.push_back({"control code", keysOf({"a", chr(code), "b"}), "ab"});
  }
  runEditCases(cases, 1);
}

// A glyph that came as text is never the control key of its code: it is typed where that
// code is typed as a character, and refused with the beep where the code is an editing key.
// Nothing else happens: no break, no cleared line, no key-label line, no Enter.
TEST(LineEditor, GlyphsTypedAsTextAreCharactersOrRefused) {
  // This list and editingCodes below together hold each code from 0 to 31 once. A code that
  // changes its role has to move from one list to the other.
  const std::uint8_t typedCodes[] = {0, 1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26};
  for (std::uint8_t code : typedCodes) {
    runEditCases({{"typed as text", keysOf({"ab", textKey(code), "c"}),
                   Text("ab") + static_cast<char>(code) + "c"}},
                 0);
  }
  // ♥ ♣ ♪ ¶ § among them: Ctrl-C, Ctrl-E, Enter, Ctrl-T and Ctrl-U as control bytes.
  const std::uint8_t editingCodes[] = {2,  3,  5,  6,  7,  8,  9,  10, 11, 12,
                                       13, 14, 18, 20, 21, 27, 28, 29, 30, 31};
  std::vector<EditCase> refused;
  for (std::uint8_t code : editingCodes) {
    // Left puts the edit position on "b". The refused glyph must neither move it nor change the
    // text, so "c" overwrites "b" and the answer is "ac".
    refused.push_back({"refused as text", keysOf({"ab", kLeft, textKey(code), "c"}), "ac"});
  }
  runEditCases(refused, 1);
  Rig rig;
  // The same code as a character key switches the label line on, as the next test shows. As text
  // it must leave row 25 empty.
  rig.keys.type("ab").press(textKey(20)).enter();
  EXPECT_EQ(rig.read(), "ab");
  EXPECT_EQ(rig.display.rowText(25), "");
}

TEST(LineEditor, CtrlTSwitchesTheKeyLabelLine) {
  Rig rig;
  rig.keys.type("a").press(chr(20)).type("b").enter();
  EXPECT_EQ(rig.read(), "ab");
  EXPECT_EQ(rig.display.rowText(25),
            "1       2       3       4       5       6       7       8       9       10");
  // Drawing row 25 must not move the input: the "b" typed afterwards still lands behind the "a".
  EXPECT_EQ(rig.display.rowText(1), "Select One: ab");
}

TEST(LineEditor, EchoRewritesFromTheChangeAndBlanksWhatTheLineGaveUp) {
  Rig rig;
  rig.keys.type("abcdef").press(kHome).press(kDel).press(kDel).enter();
  EXPECT_EQ(rig.read(), "cdef");
  // Two deletions shorten the line by two cells. Without blanking them, the old "ef" would still
  // stand behind "cdef".
  EXPECT_EQ(rig.display.rowText(1), "Select One: cdef");

  Rig insert;
  // Left and Home take insert off again, so Ins is pressed a second time before the "b". The steps
  // give "ace", "acde" and then "abcde".
  insert.keys.type("ace").press(kLeft).press(kIns).type("d").press(kHome).press(kRight);
  insert.keys.press(kIns).type("b").enter();
  EXPECT_EQ(insert.read(), "abcde");
  EXPECT_EQ(insert.display.rowText(1), "Select One: abcde");
}

TEST(LineEditor, AnOldAnswerOnTheRowStaysVisibleButIsNotRead) {
  Rig rig;
  rig.screen.printText("Select One: OLDANSWER");
  rig.screen.placeCursor(1, 1);
  rig.keys.type("ab").enter();
  // Only the two cells typed into change, so "OL" gives way to "ab" and the rest of the old answer
  // stays.
  EXPECT_EQ(rig.read(), "ab");
  EXPECT_EQ(rig.display.rowText(1), "Select One: abDANSWER");

  rig.screen.placeCursor(1, 1);
  rig.keys.type("abc").press(chr(27)).enter();
  EXPECT_EQ(rig.read(), "");
  // "abc" had covered "abD", and Esc blanks just those three cells. The four spaces are the one
  // that ends the prompt and the three blanked ones.
  EXPECT_EQ(rig.display.rowText(1), "Select One:    ANSWER");
}

TEST(LineEditor, TheCursorIsShownOnlyWhileAKeyIsAwaited) {
  Rig rig;
  ProbeKeys probe(rig.keys, rig.display);
  // The rig's own input reads the keys directly, so the test builds a second one that reads
  // through the probe.
  LineInput input(rig.screen, probe);
  rig.keys.pause().type("a").pause().press(kIns).pause().type("b").pause().enter();
  EXPECT_EQ(input.readLine(kPrompt), "ab");
  ASSERT_EQ(probe.seen.size(), 4u);
  // The underline stands for overwrite and the half block for insert. Ins changes the look but not
  // the column, which is why 14 comes twice in the list below.
  const CursorLook looks[] = {CursorLook::Underline, CursorLook::Underline, CursorLook::HalfBlock,
                              CursorLook::HalfBlock};
  const int columns[] = {13, 14, 14, 15};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(probe.seen[i].look, looks[i]) << i;
    EXPECT_EQ(probe.seen[i].row, 1) << i;
    EXPECT_EQ(probe.seen[i].column, columns[i]) << i;
  }
  EXPECT_EQ(rig.display.cursor().look, CursorLook::Hidden);
}

// The prompt's 12 cells and 68 typed characters fill the 80 columns exactly.
TEST(LineEditor, TheLineWrapsAtColumn80) {
  Rig rig;
  ProbeKeys probe(rig.keys, rig.display);
  LineInput input(rig.screen, probe);
  // The last character lands in column 80: the cursor waits at column 1 of the next row.
  rig.keys.type(Text(68, 'k')).pause().enter();
  EXPECT_EQ(input.readLine(kPrompt), Text(68, 'k'));
  EXPECT_EQ(probe.seen.back().row, 2);
  EXPECT_EQ(probe.seen.back().column, 1);
  EXPECT_EQ(rig.display.rowText(2), "");
  EXPECT_EQ(rig.display.cursor().row, 3);  // the next output leaves row 2 empty
  EXPECT_EQ(rig.screen.cursorColumn(), 1);
}

TEST(LineEditor, EditingAcrossTheWrap) {
  Rig rig;
  // After 78 cells of prompt, "ab" ends row 1 and "cd" starts row 2. Deleting "a" has to pull "c"
  // back up to column 80, which leaves "d" alone on row 2. End and Left then put the edit position
  // on "d", and "X" replaces it.
  rig.keys.type("abcd").press(kHome).press(kDel).press(kEnd).press(kLeft).type("X").enter();
  EXPECT_EQ(rig.read(Text(78, 'p')), "bcX");
  EXPECT_EQ(rig.display.rowText(1), Text(78, 'p') + "bc");
  EXPECT_EQ(rig.display.rowText(2), "X");
  EXPECT_EQ(rig.display.cursor().row, 3);  // the edit position stood on row 2 at Enter
}

TEST(LineEditor, APromptThatFillsTheRowStartsTypingOnTheNextRow) {
  Rig rig;
  rig.screen.placeCursor(3, 70);
  rig.keys.type("ab").enter();
  // No fit rule for the prompt: it runs on from column 70.
  EXPECT_EQ(rig.read("Enter Character(s): "), "ab");
  // Columns 70 to 80 hold 11 of the prompt's 20 characters, and the other 9 go to the next row
  // with the answer behind them.
  EXPECT_EQ(rig.display.rowText(3), Text(69, ' ') + "Enter Chara");
  EXPECT_EQ(rig.display.rowText(4), "cter(s): ab");

  Rig full;
  full.keys.type("ab").enter();
  EXPECT_EQ(full.read(Text(80, 'p')), "ab");
  EXPECT_EQ(full.display.rowText(2), "ab");
  // A prompt of exactly 80 cells moves typing down one row only, so Enter on row 2 ends on row 3.
  EXPECT_EQ(full.display.cursor().row, 3);
}

TEST(LineEditor, WrappingOnTheBottomRowScrollsAndEditingFollows) {
  Rig rig;
  rig.screen.placeCursor(22, 1);
  // A marker that shows how far the screen scrolls: it moves from row 22 to 21, so the wrap
  // scrolls once and Enter does not scroll again.
  rig.screen.printText("above");
  rig.screen.placeCursor(24, 1);
  // The prompt and 68 letters fill row 24, so "bc" causes the scroll and the line's start moves up
  // to row 23. Home has to follow it there, or "X" would land in the wrong row.
  rig.keys.type(Text(68, 'a') + "bc").press(kHome).type("X").enter();
  EXPECT_EQ(rig.read(), Text(1, 'X') + Text(67, 'a') + "bc");
  EXPECT_EQ(rig.display.rowText(21), "above");
  EXPECT_EQ(rig.display.rowText(23), kPrompt + "X" + Text(67, 'a'));
  EXPECT_EQ(rig.display.rowText(24), "bc");
  EXPECT_EQ(rig.display.cursor().row, 24);  // ended from row 23, where the edit position stood
  EXPECT_EQ(rig.screen.cursorColumn(), 1);
}

TEST(LineEditor, TheLineHoldsAt255Characters) {
  Rig rig;
  // Both keys after the first pause are refused with a beep: the "b", and Right, which at the end
  // of the line would type a space.
  rig.keys.type(Text(255, 'a')).pause().type("b").pause().press(kRight).pause().enter();
  EXPECT_EQ(rig.read(), Text(255, 'a'));
  EXPECT_EQ(rig.display.bells(), 2);
  EXPECT_EQ(rig.display.rowText(4), Text(27, 'a'));  // 12 + 255 cells: rows 1-3 and 27 more
}

TEST(LineEditor, AGroupThatWouldPassTheLimitIsRefusedWhole) {
  Rig rig;
  // 250 + 9 would be 259, so none of the nine characters is taken, not even the five that would
  // fit, and one beep answers for the group. The next five bring the line to exactly 255.
  rig.keys.type(Text(250, 'a')).pause().type("bcdefghij").pause().type("vwxyz").enter();
  EXPECT_EQ(rig.read(), Text(250, 'a') + "vwxyz");
  EXPECT_EQ(rig.display.bells(), 1);
  EXPECT_EQ(rig.gate.waits, 1);

  Rig inserting;
  // With insert on, "bc" would make 256 and is refused, while "d" makes 255. Insert stays on after
  // the refusal: overwriting would have left only 253 of the letters "a".
  inserting.keys.type(Text(254, 'a')).press(kHome).press(kIns).pause().type("bc").pause();
  inserting.keys.type("d").enter();
  EXPECT_EQ(inserting.read(), "d" + Text(254, 'a'));
  EXPECT_EQ(inserting.display.bells(), 1);
}

TEST(LineEditor, WaitingCharactersAreEchoedInGroupsOfSixteen) {
  for (Typing typing : {Typing::Ahead, Typing::KeyByKey}) {
    Rig rig;
    rig.script(keysOf({"abcdefghijklmnopqrst"}), typing);
    rig.keys.enter();
    // Clears the calls made while the rig was set up. The empty prompt below also keeps prompt
    // output out of the count.
    rig.display.resetCalls();
    EXPECT_EQ(rig.read(""), "abcdefghijklmnopqrst");
    // Twenty waiting characters go out as 16 and 4, two writes, against one write for each key
    // typed alone.
    EXPECT_EQ(rig.display.calls().writeCells, typing == Typing::Ahead ? 2 : 20);
  }
}

TEST(LineEditor, CtrlCGoesToTheEndOfTheTextAndStops) {
  Rig rig;
  // Home puts the edit position at column 13, yet the break must leave the cursor behind the text,
  // at 13 + 3 = 16, so that later output does not run over it.
  rig.keys.type("abc").press(kHome).pause().press(chr(3)).type("later");
  const ProgramStop stop = stopOf([&] { rig.read(); });
  EXPECT_EQ(stop.kind(), StopKind::UserBreak);
  EXPECT_EQ(rig.display.rowText(1), "Select One: abc");
  EXPECT_EQ(rig.display.cursor().row, 1);
  EXPECT_EQ(rig.display.cursor().column, 16);
  EXPECT_EQ(rig.keys.keysLeft(), 5u);  // the stop itself empties the keyboard queue

  Rig ahead;  // characters typed before the break are put in first
  ahead.keys.type("L").press(chr(3));
  EXPECT_EQ(stopOf([&] { ahead.read(); }).kind(), StopKind::UserBreak);
  EXPECT_EQ(ahead.display.rowText(1), "Select One: L");
  EXPECT_EQ(ahead.display.cursor().column, 14);
}

// Standard input as the test gives it; byteWaiting is false once it is used up.
class TextBytes final : public ByteSource {
 public:
  explicit TextBytes(std::string_view bytes) : bytes_(bytes) {}
  int readByte() override {
    if (next_ == bytes_.size()) return -1;
    // The cast makes byte 0xff come out as 255, which cannot be mistaken for the -1 that marks the
    // end.
    return static_cast<std::uint8_t>(bytes_[next_++]);
  }
  bool byteWaiting() override { return next_ < bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t next_ = 0;
};

TEST(StandardInputKeys, EveryByteIsTheCharacterOfTheSameCode) {
  TextBytes bytes("\x7f\x08\r\n\xff");
  StandardInputKeys keys(bytes);
  for (std::uint8_t code : {0x7f, 0x08, 0x0d, 0x0a, 0xff}) {
    EXPECT_TRUE(keys.keyWaiting());
    EXPECT_EQ(keys.nextKey(), characterKey(code));
  }
  // At the end nothing is waiting any more, but nextKey still answers, with the end-of-input key.
  EXPECT_FALSE(keys.keyWaiting());
  EXPECT_EQ(keys.nextKey(), endOfInputKey());
}

TEST(StandardInputKeys, LinesReadFromRedirectedInput) {
  struct Case {
    std::string_view bytes;
    Text answer;
  };
  const Case cases[] = {
      {"ab\x08"
       "c\r",
       "ac"},                  // 8 deletes
      {"x\ny\r", "xy"},        // 10 does nothing
      {"a\x7f\r", "a\x7f"},    // 127 is typed
      {"abc\x1bz\r", "z"},     // Esc clears the line
      {"  sos  \r\r", "sos"},  // the rest stays for the next line
  };
  for (const Case& c : cases) {
    Rig rig;
    TextBytes bytes(c.bytes);
    StandardInputKeys keys(bytes);
    // Keys come from the bytes here, and the rig lends only its screen.
    LineInput input(rig.screen, keys);
    EXPECT_EQ(input.readLine(kPrompt), c.answer) << c.bytes;
  }
}

TEST(StandardInputKeys, RunningOutIsInputPastEndOfFile) {
  Rig rig;
  TextBytes bytes("one\rabc\x0b");  // Home before the end: the text is still shown to its end
  StandardInputKeys keys(bytes);
  LineInput input(rig.screen, keys);
  EXPECT_EQ(input.readLine(kPrompt), "one");
  // The unfinished "abc" is not handed back as an answer: without an Enter, the end of input stops
  // the program with a run-time error.
  const ProgramStop stop = stopOf([&] { input.readLine(kPrompt); });
  EXPECT_EQ(stop.kind(), StopKind::RunTimeError);
  EXPECT_EQ(stop.code(), error::kInputPastEndOfFile);
  EXPECT_EQ(rig.display.rowText(2), "Select One: abc");
  EXPECT_EQ(rig.display.cursor().column, 16);
}

TEST(LineInput, TheTrainersRequest) {
  Rig rig;
  rig.keys.type("s").enter();
  EXPECT_EQ(rig.read(), "s");  // case as typed; no "? "
  EXPECT_EQ(rig.display.rowText(1), "Select One: s");
  EXPECT_EQ(rig.display.cellAt(1, 13).code, 's');
  EXPECT_EQ(rig.display.cursor().row, 2);
  EXPECT_EQ(rig.screen.cursorColumn(), 1);
}

TEST(LineInput, RequestFlags) {
  Rig question;
  question.keys.type("x").enter();
  // With the flag off, "? " is added behind the prompt.
  EXPECT_EQ(question.read("Name", InputRequest{.showPromptUnchanged = false}), "x");
  EXPECT_EQ(question.display.rowText(1), "Name? x");

  Rig stays;
  stays.keys.type("xy").press(kLeft).enter();
  EXPECT_EQ(stays.read(kPrompt, InputRequest{.keepCursorAfterEnter = true}), "xy");
  EXPECT_EQ(stays.display.cursor().row, 1);
  EXPECT_EQ(stays.screen.cursorColumn(), 14);  // where the edit position stood
}

TEST(LineInput, ReadsOneTextItem) {
  struct Case {
    Text typed;
    std::optional<Text> answer;  // none: refused
  };
  // Blanks around the item are dropped, while quotes keep blanks and commas inside them. A quote
  // counts only as the first character of the item, may be left open, and once closed may be
  // followed by blanks alone. A comma outside quotes refuses the line.
  const Case cases[] = {
      {"", ""},
      {"     ", ""},
      {"  sos  ", "sos"},
      {"s o s", "s o s"},
      {"\"a, b\"", "a, b"},
      {"\"  padded  \"", "  padded  "},
      {"\"no closing quote, ", "no closing quote, "},
      {"  \"x\"   ", "x"},
      {"a\"b", "a\"b"},
      {"\"\"", ""},
      {"a,b", std::nullopt},
      {",", std::nullopt},
      {"ab ,", std::nullopt},
      {"\"a\"b", std::nullopt},
      {"\"a\" ,", std::nullopt},
  };
  for (const Case& c : cases) {
    Rig rig;
    // The second line is there for the refused cases, which ask again and then read "ok".
    rig.keys.type(c.typed).enter().type("ok").enter();
    EXPECT_EQ(rig.read(), c.answer.value_or("ok")) << c.typed;
    if (c.answer) {
      // The three keys are "o", "k" and Enter: an accepted line must leave the second one unread.
      EXPECT_EQ(rig.keys.keysLeft(), 3u) << c.typed;
    }
  }
}

TEST(LineInput, ARefusedLineIsAskedForAgainTwoRowsDown) {
  Rig rig;
  rig.screen.placeCursor(2, 1);
  rig.screen.printText("row two");
  rig.screen.placeCursor(1, 1);
  // Enter moves from row 1 to row 2, and the message goes one row further, to row 3. Row 2 is
  // skipped without being cleared, and the question returns on row 4.
  rig.keys.type("a,b").enter().type("ok").enter();
  EXPECT_EQ(rig.read(), "ok");
  EXPECT_EQ(rig.display.rowText(1), "Select One: a,b");
  EXPECT_EQ(rig.display.rowText(2), "row two");  // untouched
  EXPECT_EQ(rig.display.rowText(3), "Redo from start");
  EXPECT_EQ(rig.display.rowText(4), "Select One: ok");
  EXPECT_EQ(rig.display.cursor().row, 5);
}

TEST(LineInput, TheConversionTrapShowsTheErrorAndAsksAgain) {
  for (const Text typed : {"abcd", "\"abcd\""}) {
    // With 3 bytes of string space, the four characters of "abcd" do not fit, quoted or not, while
    // "abc" does.
    Rig rig(3);
    rig.keys.type(typed).enter().type("abc").enter();
    EXPECT_EQ(rig.read(), "abc") << typed;
    EXPECT_EQ(rig.display.rowText(1), kPrompt + typed);
    EXPECT_EQ(rig.display.rowText(2), "");
    // The error is shown and the question asked again, without a program stop. Its text takes row
    // 3, so "Redo from start" and the new prompt each stand one row lower than after a refused
    // comma.
    EXPECT_EQ(rig.display.rowText(3), messageText(error::kOutOfStringSpace));
    EXPECT_EQ(rig.display.rowText(4), "Redo from start");
    EXPECT_EQ(rig.display.rowText(5), "Select One: abc");
    EXPECT_EQ(rig.display.cursor().row, 6);
  }
}

TEST(LineInput, NothingCarriesOverToTheNextLine) {
  Rig rig;
  // The first line ends with insert still on and "abc" in the buffer. Had the text been kept, the
  // second answer would not be "x" alone.
  rig.keys.type("abc").press(kIns).enter().type("x").enter();
  EXPECT_EQ(rig.read(), "abc");
  // A fresh line: empty, overwrite mode, the cursor at its start.
  EXPECT_EQ(rig.read(), "x");
  EXPECT_EQ(rig.display.rowText(2), "Select One: x");
}

}  // namespace
}  // namespace keyclack::testing
