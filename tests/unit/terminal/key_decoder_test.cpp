#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace keyclack {
namespace {

std::vector<Key> decodeAll(KeyDecoder& decoder, std::string_view bytes, std::int64_t atMs = 0) {
  decoder.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, atMs);
  decoder.expire(atMs + 1000);
  std::vector<Key> keys;
  while (decoder.hasKey()) keys.push_back(decoder.takeKey());
  return keys;
}

std::string describe(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& key : keys) {
    text += key.kind == KeyKind::Extended ? "ext:" : key.text ? "txt:" : "chr:";
    text += std::to_string(key.code) + " ";
  }
  return text;
}

Key ext(std::uint8_t code) { return extendedKey(code); }
Key chr(std::uint8_t code) { return characterKey(code); }
Key txt(std::uint8_t code) { return textKey(code); }

struct SequenceCase {
  const char* terminal;
  std::string_view bytes;
  std::vector<Key> keys;  // what the bytes decode to; empty when they are to be swallowed
};

// Byte sequences as the terminals send them (their terminfo entries plus the normal-mode
// cursor keys), one row per sequence.
const std::vector<SequenceCase> kSequences = {
    {"xterm-256color", "\x1bOA", {ext(scan::kUp)}},
    {"xterm-256color", "\x1b[A", {ext(scan::kUp)}},
    {"xterm-256color", "\x1bOB", {ext(scan::kDown)}},
    {"xterm-256color", "\x1b[C", {ext(scan::kRight)}},
    {"xterm-256color", "\x1bOD", {ext(scan::kLeft)}},
    {"xterm-256color", "\x1bOH", {ext(scan::kHome)}},
    {"xterm-256color", "\x1b[H", {ext(scan::kHome)}},
    {"xterm-256color", "\x1bOF", {ext(scan::kEnd)}},
    {"xterm-256color", "\x1b[F", {ext(scan::kEnd)}},
    {"xterm-256color", "\x1b[2~", {ext(scan::kInsert)}},
    {"xterm-256color", "\x1b[3~", {ext(scan::kDelete)}},
    {"xterm-256color", "\x1b[5~", {ext(scan::kPageUp)}},
    {"xterm-256color", "\x1b[6~", {ext(scan::kPageDown)}},
    {"xterm-256color", "\x1b[1;5D", {ext(scan::kCtrlLeft)}},
    {"xterm-256color", "\x1b[1;5C", {ext(scan::kCtrlRight)}},
    {"xterm-256color", "\x1b[1;5H", {ext(scan::kCtrlHome)}},
    {"xterm-256color", "\x1b[1;5F", {ext(scan::kCtrlEnd)}},
    {"xterm-256color", "\x1b[5;5~", {ext(scan::kCtrlPageUp)}},
    {"xterm-256color", "\x1b[6;5~", {ext(scan::kCtrlPageDown)}},
    {"xterm-256color", "\x1b[1;2D", {ext(scan::kLeft)}},  // Shift leaves arrows alone
    {"xterm-256color", "\x1b[1;3A", {ext(0x98)}},         // Alt-Up
    {"xterm-256color", "\x1b[3;5~", {ext(0x93)}},         // Ctrl-Del
    {"xterm-256color", "\x1b[Z", {ext(scan::kShiftTab)}},
    {"xterm-256color", "\x1bOP", {ext(scan::kF1)}},
    {"xterm-256color", "\x1bOS", {ext(scan::kF1 + 3)}},
    {"xterm-256color", "\x1b[15~", {ext(scan::kF1 + 4)}},
    {"xterm-256color", "\x1b[21~", {ext(scan::kF10)}},
    {"xterm-256color", "\x1b[23~", {ext(scan::kF11)}},
    {"xterm-256color", "\x1b[24~", {ext(scan::kF12)}},
    {"xterm-256color", "\x1b[1;2P", {ext(scan::kShiftF1)}},
    {"xterm-256color", "\x1b[1;5Q", {ext(scan::kCtrlF1 + 1)}},
    {"xterm-256color", "\x1b[1;3S", {ext(scan::kAltF1 + 3)}},
    {"xterm-256color", "\x1b[15;2~", {ext(scan::kShiftF1 + 4)}},
    {"xterm-256color", "\x1b[21;5~", {ext(scan::kCtrlF1 + 9)}},
    {"xterm-256color", "\x1b[23;2~", {ext(scan::kShiftF11)}},
    {"xterm-256color", "\x1b[24;5~", {ext(scan::kCtrlF12)}},
    {"xterm-256color", "\x1b[24;3~", {ext(scan::kAltF12)}},
    {"xterm-256color", "\x1b[1;7P", {ext(scan::kAltF1)}},  // Ctrl-Alt: Alt wins, as on the PC
    {"xterm-256color", "\x1bq", {ext(scan::kAltQ)}},
    {"xterm-256color", "\x1bl", {ext(scan::kAltL)}},
    {"xterm-256color", "\x1bM", {ext(scan::kAltM)}},  // Alt-Shift-M
    {"xterm-256color",
     "\x1b"
     "1",
     {ext(scan::kAlt1)}},
    {"xterm-256color",
     "\x1b"
     "0",
     {ext(scan::kAlt0)}},
    {"xterm-256color", "\x7f", {chr(8)}},  // Backspace deletes
    {"xterm-256color", "\x08", {chr(8)}},
    {"xterm-256color", "\r", {chr(13)}},
    {"xterm-256color", "\n", {chr(10)}},
    {"xterm-256color", "\t", {chr(9)}},
    {"xterm-256color", "\x03\x1a\x13\x11\x16", {chr(3), chr(26), chr(19), chr(17), chr(22)}},
    {"xterm-256color", "\x1d\x1c\x12\x14", {chr(29), chr(28), chr(18), chr(20)}},
    {"screen", "\x1b[1~", {ext(scan::kHome)}},
    {"screen", "\x1b[4~", {ext(scan::kEnd)}},
    {"screen", "\x1bOA", {ext(scan::kUp)}},
    {"screen", "\x1bOP", {ext(scan::kF1)}},
    {"screen", "\x1b[17~", {ext(scan::kF1 + 5)}},
    {"screen", "\x1b[Z", {ext(scan::kShiftTab)}},
    {"screen", "\x1b[1;5H", {ext(scan::kCtrlHome)}},
    {"tmux-256color", "\x1b[1~", {ext(scan::kHome)}},
    {"tmux-256color", "\x1b[4~", {ext(scan::kEnd)}},
    {"tmux-256color", "\x1b[1;5D", {ext(scan::kCtrlLeft)}},
    {"tmux-256color", "\x1b[1;5H", {ext(scan::kCtrlHome)}},
    {"tmux-256color", "\x1bOd", {ext(scan::kCtrlLeft)}},
    {"tmux-256color", "\x1bOc", {ext(scan::kCtrlRight)}},
    {"tmux-256color", "\x1b[1;2P", {ext(scan::kShiftF1)}},
    {"tmux-256color", "\x1b[6;5~", {ext(scan::kCtrlPageDown)}},
    {"linux", "\x1b[[A", {ext(scan::kF1)}},
    {"linux", "\x1b[[E", {ext(scan::kF1 + 4)}},
    {"linux", "\x1b[17~", {ext(scan::kF1 + 5)}},
    {"linux", "\x1b[1~", {ext(scan::kHome)}},
    {"linux", "\x1b[4~", {ext(scan::kEnd)}},
    {"linux", "\x1b[A", {ext(scan::kUp)}},
    {"linux", "\x1b\t", {ext(scan::kShiftTab)}},
    {"linux", "\x1b[25~", {ext(scan::kShiftF1 + 2)}},
    {"linux", "\x1b[34~", {ext(scan::kShiftF1 + 9)}},
    {"linux", "\x1b[G", {}},  // keypad 5
    {"rxvt", "\x1b[7~", {ext(scan::kHome)}},
    {"rxvt", "\x1b[8^", {ext(scan::kCtrlEnd)}},
    {"rxvt", "\x1b[7^", {ext(scan::kCtrlHome)}},
    {"rxvt", "\x1b[5^", {ext(scan::kCtrlPageUp)}},
    {"rxvt", "\x1b[11~", {ext(scan::kF1)}},
    {"rxvt", "\x1b[11^", {ext(scan::kCtrlF1)}},
    {"rxvt", "\x1b[23$", {ext(scan::kShiftF11)}},
    {"rxvt", "\x1b[d", {ext(scan::kLeft)}},
    // Not keys, or keys this keyboard does not have: swallowed whole.
    {"any", "\x1b[200~", {}},
    {"any", "\x1b[?1;2c", {}},
    {"any", "\x1b[I", {}},
    {"any", "\x1b[99~", {}},
    {"any", "\x1b[<0;12;5M", {}},
    {"any", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16~", {}},
    {"any", "\x1b!", {}},
};

TEST(KeyDecoder, DecodesEachTerminalsSequencesWithNothingLeftOver) {
  for (const SequenceCase& row : kSequences) {
    KeyDecoder decoder(InputEncoding::Utf8);
    std::vector<Key> expected = row.keys;
    expected.push_back(txt('z'));  // the next key must come through untouched
    const std::vector<Key> got = decodeAll(decoder, std::string(row.bytes) + "z");
    EXPECT_EQ(describe(got), describe(expected))
        << row.terminal << " " << testing::PrintToString(std::string(row.bytes));
  }
}

struct ProtocolCase {
  const char* key;
  std::string_view bytes;
  std::vector<Key> keys;  // as from the unlocked keyboard
};

// What kitty 0.26.5 sent with the keyboard protocol's flags 24 pushed, recorded under Xvfb
// with xdotool's key presses; the keyboard's own Caps Lock shows in the modifiers (64), and
// some keys still come in their common forms.
const std::vector<ProtocolCase> kKittyRecorded = {
    {"a", "\x1b[97;;97u", {txt('a')}},
    {"Shift-A", "\x1b[97;2;65u", {txt('A')}},
    {"a, the lock on", "\x1b[97;65;65u", {txt('a')}},
    {"Shift-A, the lock on", "\x1b[97;66;97u", {txt('A')}},
    {"1, the lock on", "\x1b[49;65;49u", {txt('1')}},
    {"Shift-1", "\x1b[49;2;33u", {txt('!')}},
    {"space", "\x1b[32;;32u", {txt(' ')}},
    {"Ctrl-space", "\x1b[32;5u", {ext(scan::kNul)}},
    {"Ctrl-C", "\x1b[99;5u", {chr(3)}},
    {"Ctrl-Z", "\x1b[122;5u", {chr(26)}},
    {"Alt-A", "\x1b[97;3u", {ext(scan::kAltA)}},
    {"Alt-Shift-A", "\x1b[97;4u", {ext(scan::kAltA)}},
    {"Esc", "\x1b[27u", {chr(27)}},
    {"Enter", "\x1b[13u", {chr(13)}},
    {"Backspace", "\x1b[127u", {chr(8)}},
    {"Tab", "\x1b[9u", {chr(9)}},
    {"Shift-Tab", "\x1b[Z", {ext(scan::kShiftTab)}},
    {"Ctrl-Enter", "\r", {chr(13)}},
    {"Alt-Enter", "\x1b\r", {ext(scan::kAltEnter)}},
    {"Ctrl-Backspace", "\x08", {chr(8)}},
    {"Alt-Backspace", "\x1b\x7f", {ext(scan::kAltBackspace)}},
    {"Shift alone", "\x1b[57441u", {}},
    {"Shift alone, the lock on", "\x1b[57441;65u", {}},
    {"Ctrl alone", "\x1b[57442u", {}},
    {"Caps Lock itself", "\x1b[57358u", {}},
    {"Num Lock itself", "\x1b[57360;129u", {}},
    {"Up, the lock on", "\x1b[1;65A", {ext(scan::kUp)}},
    {"Ctrl-Left, the lock on", "\x1b[1;69D", {ext(scan::kCtrlLeft)}},
    {"F1, the lock on", "\x1b[1;65P", {ext(scan::kF1)}},
    {"F3, the lock on", "\x1b[1;65R", {ext(scan::kF1 + 2)}},
    {"F1", "\x1bOP", {ext(scan::kF1)}},
    {"Shift-F1", "\x1b[1;2P", {ext(scan::kShiftF1)}},
    {"Ctrl-F2", "\x1b[1;5Q", {ext(scan::kCtrlF1 + 1)}},
    {"F12", "\x1b[24~", {ext(scan::kF12)}},
    {"keypad 0, Num Lock on", "\x1b[48;129;48u", {txt('0')}},
    {"keypad 5, Num Lock on", "\x1b[57404;129;53u", {txt('5')}},
    {"keypad +", "\x1b[43;;43u", {txt('+')}},
    {"keypad Enter", "\x1b[13u", {chr(13)}},
    // xdotool types a key its keymap lacks on a spare key, whose report has no text.
    {"section sign, no text", "\x1b[167;129u", {txt(21)}},
};

// The protocol's own forms that the recording above did not meet.
const std::vector<ProtocolCase> kProtocolDocumented = {
    {"F1 without modifiers", "\x1b[P", {ext(scan::kF1)}},
    {"F4 without modifiers", "\x1b[S", {ext(scan::kF1 + 3)}},
    {"a repeat", "\x1b[97;1:2;97u", {txt('a')}},
    {"a release", "\x1b[97;1:3u", {}},
    {"alternate keys", "\x1b[97:65;2;65u", {txt('A')}},
    {"two characters of text", "\x1b[0;;97:98u", {txt('a'), txt('b')}},
    {"a text key beyond ASCII, the lock on", "\x1b[228;65;196u", {txt(142)}},  // Ä stays
    {"Ctrl-C, the lock on", "\x1b[99;69u", {chr(3)}},
    {"Ctrl-Shift-A", "\x1b[97;6u", {chr(1)}},
    {"Ctrl-[", "\x1b[91;5u", {chr(27)}},
    {"Ctrl-1 is 1", "\x1b[49;5u", {txt('1')}},
    {"Shift-A without text", "\x1b[97;2u", {txt('A')}},
    {"Shift-1 without text", "\x1b[49;2u", {}},
    {"keypad Left", "\x1b[57417u", {ext(scan::kLeft)}},
    {"keypad Ctrl-Home", "\x1b[57423;5u", {ext(scan::kCtrlHome)}},
    {"keypad 7 without text", "\x1b[57406u", {txt('7')}},
    {"keypad Enter", "\x1b[57414u", {chr(13)}},
    {"F13", "\x1b[57376u", {}},
    {"Super-A", "\x1b[97;9u", {}},
    {"a control code as text", "\x1b[99;;3u", {}},
    {"no key", "\x1b[u", {}},
    {"four fields", "\x1b[97;1;97;1u", {}},
    {"beyond the last code point", "\x1b[1114112;;97u", {}},
    {"a private marker", "\x1b[?97u", {}},
};

// The keyboard protocol's key reports give the keys of the unlocked keyboard: the keyboard's
// own lock is taken back out, so that only the trainer's applies. Its common forms still read.
TEST(KeyDecoder, ReadsTheKeyboardProtocolsKeysWithoutTheKeyboardsLock) {
  for (const auto* table : {&kKittyRecorded, &kProtocolDocumented}) {
    for (const ProtocolCase& row : *table) {
      KeyDecoder decoder(InputEncoding::Utf8);
      decoder.setKeyForms(KeyForms::KeyboardProtocol);
      std::vector<Key> expected = row.keys;
      expected.push_back(txt('z'));
      EXPECT_EQ(describe(decodeAll(decoder, std::string(row.bytes) + "z")), describe(expected))
          << row.key << " " << testing::PrintToString(std::string(row.bytes));
    }
  }
  // The protocol's F1 is st's Delete in the common forms.
  KeyDecoder common(InputEncoding::Utf8);
  EXPECT_EQ(describe(decodeAll(common, "\x1b[P")), describe({ext(scan::kDelete)}));
}

// A terminal's key strings as its terminfo entry gives them, and what it sends for the keys of
// the line editor's table, as read from the terminal itself.
struct SentKey {
  const char* key;
  std::string_view bytes;
  std::vector<Key> keys;
};

struct DescribedTerminal {
  const char* name;
  std::vector<KeyString> description;
  std::vector<SentKey> sent;
};

const std::vector<KeyString> kStDescription = {
    {"\x1b[2~", NamedKey::Insert},      {"\x1b[3~", NamedKey::Delete},
    {"\x1b[1~", NamedKey::Home},        {"\x1b[4~", NamedKey::End},
    {"\x1bOD", NamedKey::Left},         {"\x1bOC", NamedKey::Right},
    {"\x1bOA", NamedKey::Up},           {"\x1bOB", NamedKey::Down},
    {"\x1b[5~", NamedKey::PageUp},      {"\x1b[6~", NamedKey::PageDown},
    {"\x1bOP", NamedKey::F1},           {"\x1b[1;2H", NamedKey::Home, 2},
    {"\x1b[1;2F", NamedKey::End, 2},    {"\x1b[3;2~", NamedKey::Delete, 2},
    {"\x1b[1;5D", NamedKey::Left, 5},   {"\x1b[1;5C", NamedKey::Right, 5},
    {"\x1b[5;5~", NamedKey::PageUp, 5}, {"\x1b[6;5~", NamedKey::PageDown, 5},
};

const std::vector<KeyString> kRxvtUnicodeDescription = {
    {"\x1b[2~", NamedKey::Insert},      {"\x1b[3~", NamedKey::Delete},
    {"\x1b[7~", NamedKey::Home},        {"\x1b[8~", NamedKey::End},
    {"\x1b[D", NamedKey::Left},         {"\x1b[C", NamedKey::Right},
    {"\x1b[A", NamedKey::Up},           {"\x1b[B", NamedKey::Down},
    {"\x1b[5~", NamedKey::PageUp},      {"\x1b[6~", NamedKey::PageDown},
    {"\x1b[Z", NamedKey::BackTab},      {"\x1b[11~", NamedKey::F1},
    {"\x1b[23~", NamedKey::F11},        {"\x1b[7$", NamedKey::Home, 2},
    {"\x1b[3$", NamedKey::Delete, 2},   {"\x1bOd", NamedKey::Left, 5},
    {"\x1bOc", NamedKey::Right, 5},     {"\x1b[7^", NamedKey::Home, 5},
    {"\x1b[8^", NamedKey::End, 5},      {"\x1b[5^", NamedKey::PageUp, 5},
    {"\x1b[6^", NamedKey::PageDown, 5}, {"\x1b[3^", NamedKey::Delete, 5},
};

const std::vector<DescribedTerminal> kDescribedTerminals = {
    {"st, keypad transmit on",
     kStDescription,
     {
         {"Ins", "\x1b[2~", {ext(scan::kInsert)}},
         {"Del", "\x1b[3~", {ext(scan::kDelete)}},
         {"Ctrl-End", "\x1b[1;5F", {ext(scan::kCtrlEnd)}},
         // st sends Home's bytes for Ctrl-Home: nothing can tell the two apart.
         {"Ctrl-Home", "\x1b[1~", {ext(scan::kHome)}},
         {"End", "\x1b[4~", {ext(scan::kEnd)}},
         {"Left", "\x1bOD", {ext(scan::kLeft)}},
         {"Right", "\x1bOC", {ext(scan::kRight)}},
         {"Up", "\x1bOA", {ext(scan::kUp)}},
         {"Ctrl-Left", "\x1b[1;5D", {ext(scan::kCtrlLeft)}},
         {"Ctrl-Right", "\x1b[1;5C", {ext(scan::kCtrlRight)}},
         {"Ctrl-PgUp", "\x1b[5;5~", {ext(scan::kCtrlPageUp)}},
         {"Shift-Tab", "\x1b[Z", {ext(scan::kShiftTab)}},
         {"Shift-F1", "\x1b[1;2P", {ext(scan::kShiftF1)}},
         {"Shift-Home", "\x1b[1;2H", {ext(scan::kHome)}},
         {"Ctrl-Del", "\x1b[3;5~", {ext(scan::kCtrlDelete)}},
         {"Backspace", "\x7f", {chr(8)}},
     }},
    // Without its entry's smkx st names the keys after the editing functions they once did.
    {"st, keypad transmit off",
     kStDescription,
     {
         {"Ins", "\x1b[4h", {ext(scan::kInsert)}},
         {"Del", "\x1b[P", {ext(scan::kDelete)}},
         {"Ctrl-End", "\x1b[J", {ext(scan::kCtrlEnd)}},
         {"Ctrl-Home", "\x1b[H", {ext(scan::kHome)}},
         {"Home", "\x1b[H", {ext(scan::kHome)}},
         {"Left", "\x1b[D", {ext(scan::kLeft)}},
         {"Shift-Ins", "\x1b[4l", {ext(scan::kInsert)}},
         {"Ctrl-Ins", "\x1b[L", {ext(scan::kCtrlInsert)}},
         {"Shift-Del", "\x1b[2K", {ext(scan::kDelete)}},
         {"Shift-End", "\x1b[K", {ext(scan::kEnd)}},
         {"Shift-Home", "\x1b[2J", {ext(scan::kHome)}},
         {"Shift-F1", "\x1b[1;2P", {ext(scan::kShiftF1)}},
     }},
    // The same in both keypad modes.
    {"rxvt-unicode",
     kRxvtUnicodeDescription,
     {
         {"Ins", "\x1b[2~", {ext(scan::kInsert)}},
         {"Del", "\x1b[3~", {ext(scan::kDelete)}},
         {"Ctrl-End", "\x1b[8^", {ext(scan::kCtrlEnd)}},
         {"Ctrl-Home", "\x1b[7^", {ext(scan::kCtrlHome)}},
         {"Home", "\x1b[7~", {ext(scan::kHome)}},
         {"End", "\x1b[8~", {ext(scan::kEnd)}},
         {"Left", "\x1b[D", {ext(scan::kLeft)}},
         {"Ctrl-Left", "\x1bOd", {ext(scan::kCtrlLeft)}},
         {"Ctrl-Right", "\x1bOc", {ext(scan::kCtrlRight)}},
         {"Ctrl-PgDn", "\x1b[6^", {ext(scan::kCtrlPageDown)}},
         {"Shift-Tab", "\x1b[Z", {ext(scan::kShiftTab)}},
         {"F1", "\x1b[11~", {ext(scan::kF1)}},
         // rxvt's Shift-F1 is its F11.
         {"Shift-F1", "\x1b[23~", {ext(scan::kF11)}},
         {"Shift-Home", "\x1b[7$", {ext(scan::kHome)}},
         {"Ctrl-Del", "\x1b[3^", {ext(scan::kCtrlDelete)}},
     }},
};

TEST(KeyDecoder, DecodesWhatDescribedTerminalsSendForTheEditingKeys) {
  for (const DescribedTerminal& terminal : kDescribedTerminals) {
    for (const SentKey& row : terminal.sent) {
      KeyDecoder decoder(InputEncoding::Utf8, terminal.description);
      std::vector<Key> expected = row.keys;
      expected.push_back(txt('z'));
      EXPECT_EQ(describe(decodeAll(decoder, std::string(row.bytes) + "z")), describe(expected))
          << terminal.name << ": " << row.key;
    }
  }
}

// Where a description names a string the built-in forms read otherwise, the description wins;
// a string that turns out to be none of its keys is read by the built-in forms after all.
TEST(KeyDecoder, DescriptionKeyStringsComeFirst) {
  const std::vector<KeyString> description = {{"\x1b"
                                               "A",
                                               NamedKey::Up},
                                              {"\x1b[1~", NamedKey::Home},
                                              {"\x1b[25~", NamedKey::F3, 2},
                                              {"\x1b[1;5H", NamedKey::Home, 5}};
  struct Case {
    std::string_view bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"\x1b"
       "A",
       {ext(scan::kUp)}},  // the built-in forms: Alt-A
      {"\x1b[25~", {ext(scan::kShiftF1 + 2)}},
      {"\x1b[1;5H", {ext(scan::kCtrlHome)}},
      {"\x1b[1;5D", {ext(scan::kCtrlLeft)}},  // began like one of them
      {"\x1b\x1b"
       "A",
       {chr(27), ext(scan::kUp)}},
      {"\x1b", {chr(27)}},
      {"\x1b[", {ext(0x1A)}},  // Alt-[ once the time is up
      {"\x1b"
       "b",
       {ext(scan::kAltZ + 4)}},  // Alt-B
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(InputEncoding::Utf8, description);
    std::vector<Key> expected = c.keys;
    expected.push_back(txt('z'));
    // The key after the sequence comes slowly, so that a lone Esc has timed out by then.
    std::vector<Key> got = decodeAll(decoder, c.bytes);
    const std::vector<Key> next = decodeAll(decoder, "z", 2000);
    got.insert(got.end(), next.begin(), next.end());
    EXPECT_EQ(describe(got), describe(expected)) << testing::PrintToString(std::string(c.bytes));
  }
  // Split across reads, and a description string still pending, is no key yet.
  KeyDecoder decoder(InputEncoding::Utf8, description);
  decoder.feed({reinterpret_cast<const std::uint8_t*>("\x1b["), 2}, 0);
  EXPECT_FALSE(decoder.hasKey());
  EXPECT_EQ(decoder.msUntilExpiry(0), KeyDecoder::kEscapeTimeoutMs);
  EXPECT_EQ(describe(decodeAll(decoder, "1~", 10)), describe({ext(scan::kHome)}));
}

// Some descriptions give Alt with a key as an Esc in front of the key's own string (iTerm2's
// kUP3 is ESC ESC [ A): such strings begin with two Escs and are keys like any other, while
// two Escs that begin none of them are still the Esc key and what follows.
TEST(KeyDecoder, DescriptionStringsMayBeginWithTwoEscs) {
  const std::vector<KeyString> description = {{"\x1bOA", NamedKey::Up},
                                              {"\x1b\x1b[A", NamedKey::Up, 3},
                                              {"\x1b\x1b[5~", NamedKey::PageUp, 3}};
  struct Case {
    std::string_view bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"\x1b\x1b[A", {ext(scan::kAltUp)}},       {"\x1b\x1b[5~", {ext(scan::kAltPageUp)}},
      {"\x1b\x1bOA", {chr(27), ext(scan::kUp)}}, {"\x1b\x1b[B", {chr(27), ext(scan::kDown)}},
      {"\x1b\x1b", {chr(27), chr(27)}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(InputEncoding::Utf8, description);
    EXPECT_EQ(describe(decodeAll(decoder, c.bytes)), describe(c.keys))
        << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(KeyDecoder, SequenceSplitAcrossReadsIsOneKey) {
  const std::string_view bytes = "\x1b[15;2~";
  for (std::size_t split = 1; split < bytes.size(); ++split) {
    KeyDecoder decoder(InputEncoding::Utf8);
    const std::string_view head = bytes.substr(0, split), tail = bytes.substr(split);
    decoder.feed({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, 0);
    EXPECT_FALSE(decoder.hasKey()) << split;
    EXPECT_EQ(describe(decodeAll(decoder, tail, 10)), describe({ext(scan::kShiftF1 + 4)})) << split;
  }
}

TEST(KeyDecoder, LoneEscIsTheEscKeyOnlyAfterTheTimeout) {
  KeyDecoder decoder(InputEncoding::Utf8);
  const std::uint8_t esc = 0x1B;
  decoder.feed({&esc, 1}, 100);
  EXPECT_FALSE(decoder.hasKey());
  EXPECT_EQ(decoder.msUntilExpiry(100), KeyDecoder::kEscapeTimeoutMs);
  decoder.expire(100 + KeyDecoder::kEscapeTimeoutMs - 1);
  EXPECT_FALSE(decoder.hasKey());
  decoder.expire(100 + KeyDecoder::kEscapeTimeoutMs);
  ASSERT_TRUE(decoder.hasKey());
  EXPECT_EQ(decoder.takeKey(), chr(27));
  EXPECT_FALSE(decoder.msUntilExpiry(200).has_value());

  // Keys typed slowly after an Esc are keys of their own, not a sequence.
  KeyDecoder slow(InputEncoding::Utf8);
  slow.feed({&esc, 1}, 0);
  EXPECT_EQ(describe(decodeAll(slow, "[A", 100)), describe({chr(27), txt('['), txt('A')}));
}

TEST(KeyDecoder, EscFollowedQuicklyByAnotherKey) {
  struct Case {
    std::string_view bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"\x1b\x1b[A", {chr(27), ext(scan::kUp)}},  // Esc twice, then an arrow
      {"\x1b\x03", {chr(27), chr(3)}},            // a Ctrl-C is never lost
      {"\x1b[1\x03", {chr(3)}},                   // nor inside a broken sequence
      {"\x1b[", {ext(0x1A)}},                     // Alt-[ once the time is up
      {"\x1bO", {ext(0x18)}},                     // Alt-O likewise
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(InputEncoding::Utf8);
    EXPECT_EQ(describe(decodeAll(decoder, c.bytes)), describe(c.keys))
        << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(KeyDecoder, TypedCharactersBecomeTheirCodePage437Codes) {
  struct Case {
    InputEncoding encoding;
    std::string_view bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {InputEncoding::Utf8, "\xc3\xa9", {txt(0x82)}},     // é
      {InputEncoding::Utf8, "\xe2\x98\xba", {txt(1)}},    // ☺
      {InputEncoding::Utf8, "\xe2\x96\x88", {txt(219)}},  // █
      // The glyphs of the editing keys' codes come as text, not as those keys.
      {InputEncoding::Utf8, "\xe2\x99\xa5", {txt(3)}},                  // ♥, not Ctrl-C
      {InputEncoding::Utf8, "\xc2\xa7", {txt(21)}},                     // §, not Ctrl-U
      {InputEncoding::Utf8, "\xc2\xb6", {txt(20)}},                     // ¶, not Ctrl-T
      {InputEncoding::Utf8, "\xe2\x99\xaa", {txt(13)}},                 // ♪, not Enter
      {InputEncoding::Utf8, "\xe2\x99\xa3", {txt(5)}},                  // ♣, not Ctrl-E
      {InputEncoding::Utf8, "\x03\x15\r", {chr(3), chr(21), chr(13)}},  // the control bytes
      {InputEncoding::Latin1, "\xa7", {txt(21)}},                       // §
      {InputEncoding::Utf8, "\xc2\xa3", {txt(0x9C)}},                   // £
      {InputEncoding::Utf8, "\xe2\x82\xac", {}},                        // € has no glyph
      {InputEncoding::Utf8, "\xf0\x9f\x98\x80", {}},                    // nor an emoji
      {InputEncoding::Utf8, "\xc3", {}},                                // cut short
      {InputEncoding::Utf8, "\x1b\xc3\xa9", {}},                        // Alt-é
      {InputEncoding::Utf8, "\xa9", {}},                                // a stray continuation byte
      {InputEncoding::Latin1, "\xe9", {txt(0x82)}},                     // é
      {InputEncoding::Latin1, "\x85", {}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(c.encoding);
    std::vector<Key> expected = c.keys;
    expected.push_back(txt('z'));
    EXPECT_EQ(describe(decodeAll(decoder, std::string(c.bytes) + "z")), describe(expected))
        << testing::PrintToString(std::string(c.bytes));
  }
}

// Only the shortest form of a code point is UTF-8: a longer one, a surrogate or a value past
// U+10FFFF is no character, and the bytes after it are read afresh.
TEST(KeyDecoder, IllFormedUtf8IsNoCharacter) {
  const std::string_view cases[] = {
      "\xe0\x81\xa1",      // "a" in three bytes
      "\xf0\x80\x81\xa1",  // "a" in four
      "\xe0\x83\xa9",      // "é" in three
      "\xf0\x82\x98\xba",  // "☺" in four
      "\xc1\xa1",          // "a" in two
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
  };
  for (std::string_view bytes : cases) {
    KeyDecoder decoder(InputEncoding::Utf8);
    EXPECT_EQ(describe(decodeAll(decoder, std::string(bytes) + "z")), describe({txt('z')}))
        << testing::PrintToString(std::string(bytes));
  }
}

TEST(KeyDecoder, ClearDropsDecodedKeysAndAPartialSequence) {
  KeyDecoder decoder(InputEncoding::Utf8);
  const std::string_view typed = "ab\x1b[";
  decoder.feed({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()}, 0);
  decoder.clear();
  EXPECT_FALSE(decoder.hasKey());
  EXPECT_EQ(describe(decodeAll(decoder, "A", 1)), describe({txt('A')}));
}

// The terminal's answers are no keys however and whenever they come; keys typed around them
// arrive in order, and Alt-P or Alt-] typed alone are still those keys.
TEST(KeyDecoder, AnswersAreNeverKeys) {
  struct Read {
    std::int64_t atMs;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::vector<Key> keys;
  };
  const std::string answer =
      "\x1bP1$r2 q\x1b\\\x1b]12;rgb:1234/5678/9abc\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
  const std::vector<Key> around = {txt('a'), ext(scan::kUp), txt('b')};
  std::vector<Case> cases = {
      {"two seconds late", {{0, "a\x1b[A"}, {2000, answer}, {2500, "b"}}, around},
      {"twice", {{0, "a\x1b[A" + answer}, {30, answer + "b"}}, around},
      {"split across the start's limit",
       {{0, "a\x1b[A"}, {90, answer.substr(0, 30)}, {150, answer.substr(30)}, {300, "b"}},
       around},
      {"without its terminator, keys after it",
       {{0, "a\x1b[A\x1b]12;rgb:1234/5678/9abc"}, {600, "b"}},
       around},
      {"attributes without their end, Enter after it",
       {{0, "a\x1b[A\x1b[?64;1;2"}, {0, "\r"}},
       {txt('a'), ext(scan::kUp), chr(13)}},
      {"Alt-P and Alt-] alone",
       {{0, "\x1bP"}, {500, "\x1b]"}, {1000, "b"}},
       {ext(scan::kAltP), ext(scan::kAltRightBracket), txt('b')}},
      {"an Esc typed after an answer", {{0, answer + "\x1b"}, {200, "b"}}, {chr(27), txt('b')}},
  };
  Case slow{"a byte every 5 ms", {{0, "a\x1b[A"}}, around};
  for (std::size_t i = 0; i < answer.size(); ++i) {
    slow.reads.push_back({5 * static_cast<std::int64_t>(i + 1), answer.substr(i, 1)});
  }
  slow.reads.push_back({5 * static_cast<std::int64_t>(answer.size()) + 400, "b"});
  cases.push_back(slow);

  for (const Case& c : cases) {
    KeyDecoder decoder(InputEncoding::Utf8);
    std::vector<Key> keys;
    for (const Read& read : c.reads) {
      decoder.feed({reinterpret_cast<const std::uint8_t*>(read.bytes.data()), read.bytes.size()},
                   read.atMs);
      while (decoder.hasKey()) keys.push_back(decoder.takeKey());
    }
    decoder.expire(c.reads.back().atMs + 1000);
    while (decoder.hasKey()) keys.push_back(decoder.takeKey());
    EXPECT_EQ(describe(keys), describe(c.keys)) << c.name;
  }
}

// A lone Esc is the Esc key after the timeout, no later for the answers' being looked for.
TEST(KeyDecoder, ALoneEscIsNoLaterForTheAnswers) {
  KeyDecoder decoder(InputEncoding::Utf8);
  decoder.feed({reinterpret_cast<const std::uint8_t*>("\x1b"), 1}, 0);
  EXPECT_EQ(decoder.msUntilExpiry(0), KeyDecoder::kEscapeTimeoutMs);
  decoder.expire(KeyDecoder::kEscapeTimeoutMs - 1);
  EXPECT_FALSE(decoder.hasKey());
  decoder.expire(KeyDecoder::kEscapeTimeoutMs);
  ASSERT_TRUE(decoder.hasKey());
  EXPECT_EQ(decoder.takeKey(), chr(27));
}

// An Esc that breaks off an answer's start hands that start on to the keys with the time it
// was read; what it leaves pending there ends at once, and the new Esc waits its own timeout.
TEST(KeyDecoder, NothingIsOverdueAfterARead) {
  KeyDecoder decoder(InputEncoding::Utf8);
  decoder.feed({reinterpret_cast<const std::uint8_t*>("\x1b[?"), 3}, 0);
  decoder.feed({reinterpret_cast<const std::uint8_t*>("\x1b"), 1}, 150);
  EXPECT_EQ(decoder.msUntilExpiry(150), KeyDecoder::kEscapeTimeoutMs);
  EXPECT_EQ(describe(decodeAll(decoder, "", 150 + KeyDecoder::kEscapeTimeoutMs)),
            describe({chr(27)}));
}

}  // namespace
}  // namespace keyclack
