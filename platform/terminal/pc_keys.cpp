#include "platform/terminal/pc_keys.h"

#include <algorithm>
#include <string_view>

#include "platform/terminal/cp437.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// A navigation key's scan codes alone, with Ctrl and with Alt (Shift leaves them alone).
struct NavigationKey {
  std::uint8_t plain, ctrl, alt;
};
constexpr NavigationKey kUpKey{scan::kUp, scan::kCtrlUp, scan::kAltUp};
constexpr NavigationKey kDownKey{scan::kDown, scan::kCtrlDown, scan::kAltDown};
constexpr NavigationKey kLeftKey{scan::kLeft, scan::kCtrlLeft, scan::kAltLeft};
constexpr NavigationKey kRightKey{scan::kRight, scan::kCtrlRight, scan::kAltRight};
constexpr NavigationKey kHomeKey{scan::kHome, scan::kCtrlHome, scan::kAltHome};
constexpr NavigationKey kEndKey{scan::kEnd, scan::kCtrlEnd, scan::kAltEnd};
constexpr NavigationKey kPageUpKey{scan::kPageUp, scan::kCtrlPageUp, scan::kAltPageUp};
constexpr NavigationKey kPageDownKey{scan::kPageDown, scan::kCtrlPageDown, scan::kAltPageDown};
constexpr NavigationKey kInsertKey{scan::kInsert, scan::kCtrlInsert, scan::kAltInsert};
constexpr NavigationKey kDeleteKey{scan::kDelete, scan::kCtrlDelete, scan::kAltDelete};

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
struct Modifiers {
  bool shift = false, alt = false, ctrl = false;
};
Modifiers modifiersFrom(int parameter) {
  const int bits = parameter >= 2 ? parameter - 1 : 0;
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

// The PC keyboard gives Alt precedence over Ctrl, and Ctrl over Shift.
Key navigation(const NavigationKey& key, Modifiers mods) {
  if (mods.alt) return extendedKey(key.alt);
  if (mods.ctrl) return extendedKey(key.ctrl);
  return extendedKey(key.plain);
}

Key functionKey(int number, Modifiers mods) {
  if (number == 11 || number == 12) {
    const int k = number - 11;
    if (mods.alt) return extendedKey(scan::kAltF11 + k);
    if (mods.ctrl) return extendedKey(scan::kCtrlF11 + k);
    if (mods.shift) return extendedKey(scan::kShiftF11 + k);
    return extendedKey(scan::kF11 + k);
  }
  const int k = number - 1;
  if (mods.alt) return extendedKey(scan::kAltF1 + k);
  if (mods.ctrl) return extendedKey(scan::kCtrlF1 + k);
  if (mods.shift) return extendedKey(scan::kShiftF1 + k);
  return extendedKey(scan::kF1 + k);
}

// Esc followed by a key: the Alt combinations that have a scan code of their own.
std::optional<Key> altKey(std::uint8_t byte) {
  constexpr std::string_view kTopRow = "qwertyuiop";
  constexpr std::string_view kMiddleRow = "asdfghjkl";
  constexpr std::string_view kBottomRow = "zxcvbnm";
  constexpr std::string_view kPunctuation = "-=[];'`\\,./";
  constexpr std::uint8_t kPunctuationScan[] = {
      scan::kAltMinus,     scan::kAltEquals, scan::kAltLeftBracket, scan::kAltRightBracket,
      scan::kAltSemicolon, scan::kAltQuote,  scan::kAltGrave,       scan::kAltBackslash,
      scan::kAltComma,     scan::kAltPeriod, scan::kAltSlash};
  const char lower = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : byte;
  if (auto at = kTopRow.find(lower); at != std::string_view::npos) {
    return extendedKey(scan::kAltQ + at);
  }
  if (auto at = kMiddleRow.find(lower); at != std::string_view::npos) {
    return extendedKey(scan::kAltA + at);
  }
  if (auto at = kBottomRow.find(lower); at != std::string_view::npos) {
    return extendedKey(scan::kAltZ + at);
  }
  if (byte == '0') return extendedKey(scan::kAlt0);
  if (byte >= '1' && byte <= '9') return extendedKey(scan::kAlt1 + (byte - '1'));
  if (auto at = kPunctuation.find(static_cast<char>(byte)); at != std::string_view::npos) {
    return extendedKey(kPunctuationScan[at]);
  }
  return std::nullopt;
}

// The numbered keys: ESC [ n ~ and its rxvt forms with $ ^ @ for Shift, Ctrl, Ctrl-Shift.
std::optional<Key> numberedKey(int number, Modifiers mods) {
  switch (number) {
    case 1:
    case 7:
      return navigation(kHomeKey, mods);
    case 2:
      return navigation(kInsertKey, mods);
    case 3:
      return navigation(kDeleteKey, mods);
    case 4:
    case 8:
      return navigation(kEndKey, mods);
    case 5:
      return navigation(kPageUpKey, mods);
    case 6:
      return navigation(kPageDownKey, mods);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return functionKey(number - 10, mods);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return functionKey(number - 11, mods);
    case 23:
    case 24:
      return functionKey(number - 12, mods);
  }
  // The linux console and rxvt send Shift-F3..Shift-F10 as F13..F20 (Shift-F1, F2 are F11, F12).
  constexpr int kShiftedNumbers[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (kShiftedNumbers[i] == number) {
      Modifiers shifted = mods;
      shifted.shift = true;
      return functionKey(3 + i, shifted);
    }
  }
  return std::nullopt;
}

// st's forms with keypad-transmit off, which name keys after the editing functions they
// once did locally: ESC [ 4 h inserts, ESC [ P deletes, ESC [ J erases to the end.
std::optional<Key> editingFunctionKey(std::uint8_t final, int parameter) {
  switch (final) {
    case 'h':
    case 'l':  // Shift-Ins; Shift leaves the navigation keys alone
      if (parameter == 4) return navigation(kInsertKey, {});
      break;
    case 'L':
      if (parameter == 0) return navigation(kInsertKey, {.ctrl = true});
      break;
    case 'P':
      if (parameter == 0) return navigation(kDeleteKey, {});
      break;
    case 'K':  // Shift-End, and with 2 Shift-Del
      if (parameter == 0) return navigation(kEndKey, {});
      if (parameter == 2) return navigation(kDeleteKey, {});
      break;
    case 'J':  // Ctrl-End, and with 2 Shift-Home
      if (parameter == 0) return navigation(kEndKey, {.ctrl = true});
      if (parameter == 2) return navigation(kHomeKey, {});
      break;
  }
  return std::nullopt;
}

std::optional<Key> letterKey(std::uint8_t final, Modifiers mods) {
  switch (final) {
    case 'A':
      return navigation(kUpKey, mods);
    case 'B':
      return navigation(kDownKey, mods);
    case 'C':
      return navigation(kRightKey, mods);
    case 'D':
      return navigation(kLeftKey, mods);
    case 'H':
      return navigation(kHomeKey, mods);
    case 'F':
      return navigation(kEndKey, mods);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return functionKey(final - 'P' + 1, mods);
  }
  return std::nullopt;
}

// Digits and semicolons only; a private marker or an intermediate makes no key.
std::optional<Key> csiKey(const EscapeToken& token) {
  if (!token.numericParameters()) return std::nullopt;
  switch (token.final) {
    case '~':
      return numberedKey(token.parameter(0, 0), modifiersFrom(token.parameter(1, 1)));
    case '$':
      return numberedKey(token.parameter(0, 0), {.shift = true});
    case '^':
      return numberedKey(token.parameter(0, 0), {.ctrl = true});
    case '@':
      return numberedKey(token.parameter(0, 0), {.shift = true, .ctrl = true});
    case 'Z':
      return extendedKey(scan::kShiftTab);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Shift-arrows: Shift leaves arrows alone
      return letterKey(token.final - 'a' + 'A', {});
  }
  if (token.parameterCount <= 1) {
    if (auto key = editingFunctionKey(token.final, token.parameter(0, 0))) return key;
  }
  return letterKey(token.final, modifiersFrom(token.parameter(1, 1)));
}

std::optional<Key> ss3Key(const EscapeToken& token) {
  if (!token.numericParameters()) return std::nullopt;
  const std::uint8_t final = token.final;
  // Older terminals put the modifier alone in front of the final: ESC O 5 P.
  const bool single = token.parameterCount > 0 && token.parameter(1, -1) < 0;
  const Modifiers mods = modifiersFrom(single ? token.parameter(0, 1) : token.parameter(1, 1));
  if (final >= 'a' && final <= 'd') {  // rxvt's Ctrl-arrows
    return letterKey(final - 'a' + 'A', {.ctrl = true});
  }
  // The keypad in application mode: Enter, = and the digits and operators.
  if (final == 'M') return characterKey('\r');
  if (final == 'X') return characterKey('=');
  if (final >= 'j' && final <= 'y') return characterKey(final - 0x40);
  return letterKey(final, mods);
}

std::optional<Key> characterOf(char32_t codePoint) {
  // The Backspace key sends DEL; it must delete like Ctrl-H.
  if (codePoint == 0x7F) return characterKey(8);
  // Ctrl-@ is the PC's extended NUL key.
  if (codePoint == 0x00) return extendedKey(scan::kNul);
  // The control bytes are Ctrl and a key; everything else came as text, the PC glyphs of
  // codes below 32 (♥, §) among it.
  if (codePoint < 0x20) return characterKey(static_cast<std::uint8_t>(codePoint));
  if (codePoint < 0x80) return textKey(static_cast<std::uint8_t>(codePoint));
  const int code = cp437FromUnicode(codePoint);
  if (code < 0) return std::nullopt;
  return textKey(static_cast<std::uint8_t>(code));
}

// Esc and a character: Alt with that key, where it has a code of its own.
std::optional<Key> escapedKey(char32_t codePoint) {
  switch (codePoint) {
    case '\t':  // the linux console's Shift-Tab
      return extendedKey(scan::kShiftTab);
    case '\r':
      return extendedKey(scan::kAltEnter);
    case 0x08:
    case 0x7F:
      return extendedKey(scan::kAltBackspace);
  }
  if (codePoint >= 0x80) return std::nullopt;  // Alt with a character the PC has no Alt key for
  return altKey(static_cast<std::uint8_t>(codePoint));
}

}  // namespace

bool holdsAnAnswersStart(std::string_view bytes) {
  for (std::string_view start : {"\x1bP", "\x1b]", "\x1b[?"}) {
    if (bytes.find(start) != std::string_view::npos) return true;
  }
  return false;
}

Key pcKeyOf(NamedKey key, int modifier) {
  const Modifiers mods = modifiersFrom(modifier);
  switch (key) {
    case NamedKey::Up:
      return navigation(kUpKey, mods);
    case NamedKey::Down:
      return navigation(kDownKey, mods);
    case NamedKey::Right:
      return navigation(kRightKey, mods);
    case NamedKey::Left:
      return navigation(kLeftKey, mods);
    case NamedKey::Home:
      return navigation(kHomeKey, mods);
    case NamedKey::End:
      return navigation(kEndKey, mods);
    case NamedKey::PageUp:
      return navigation(kPageUpKey, mods);
    case NamedKey::PageDown:
      return navigation(kPageDownKey, mods);
    case NamedKey::Insert:
      return navigation(kInsertKey, mods);
    case NamedKey::Delete:
      return navigation(kDeleteKey, mods);
    case NamedKey::BackTab:
      return extendedKey(scan::kShiftTab);
    default:
      return functionKey(static_cast<int>(key) - static_cast<int>(NamedKey::F1) + 1, mods);
  }
}

std::optional<Key> pcKeyOf(const EscapeToken& token) {
  switch (token.kind) {
    case EscapeToken::Kind::Character:
      return characterOf(token.codePoint);
    case EscapeToken::Kind::Escape:
      return characterKey(kEsc);
    case EscapeToken::Kind::Escaped:
      return escapedKey(token.codePoint);
    case EscapeToken::Kind::Csi:
      return csiKey(token);
    case EscapeToken::Kind::Ss3:
      return ss3Key(token);
    case EscapeToken::Kind::LinuxFunction:
      if (token.final >= 'A' && token.final <= 'E') return functionKey(token.final - 'A' + 1, {});
      return std::nullopt;
  }
  return std::nullopt;
}

KeyStringMatcher::KeyStringMatcher(std::span<const KeyString> strings) {
  for (const KeyString& entry : strings) {
    if (entry.bytes.size() < 2 || entry.bytes.size() > kMaxBytes ||
        entry.bytes[0] != static_cast<char>(kEsc) || holdsAnAnswersStart(entry.bytes)) {
      continue;
    }
    Known known{{}, entry.bytes.size(), pcKeyOf(entry.key, entry.modifier)};
    std::copy(entry.bytes.begin(), entry.bytes.end(), known.bytes.begin());
    known_.push_back(known);
    if (entry.bytes[1] == static_cast<char>(kEsc)) twoEscStrings_ = true;
  }
}

KeyStringMatcher::Step KeyStringMatcher::offer(std::uint8_t byte) {
  // Esc pressed twice: the first is the Esc key, the second may still begin a string; unless
  // strings begin with two, as where Alt sends an Esc in front of a key's own string.
  if (held_ == 1 && byte == kEsc && !twoEscStrings_) {
    key_ = characterKey(kEsc);
    return Step::Key;
  }
  bytes_[held_++] = byte;
  bool partial = false;
  for (const Known& known : known_) {
    if (known.length < held_ ||
        !std::equal(bytes_.begin(), bytes_.begin() + held_, known.bytes.begin())) {
      continue;
    }
    if (known.length == held_) {
      held_ = 0;
      key_ = known.key;
      return Step::Key;
    }
    partial = true;
  }
  return partial ? Step::Holding : Step::Unmatched;
}

std::span<const std::uint8_t> KeyStringMatcher::release() {
  const std::size_t length = held_;
  held_ = 0;
  std::copy_n(bytes_.begin(), length, released_.begin());
  return {released_.data(), length};
}

}  // namespace keyclack
