#include "platform/terminal/pc_keys.h"

#include <algorithm>
#include <string_view>

#include "platform/common/pc_glyphs.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
KeyModifiers modifiersFrom(int parameter) {
  const int bits = parameter >= 2 ? parameter - 1 : 0;
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

Key functionKey(int number, KeyModifiers mods) {
  return pcKeyOf(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + number - 1), mods);
}

// The numbered keys: ESC [ n ~ and its rxvt forms with $ ^ @ for Shift, Ctrl, Ctrl-Shift.
std::optional<Key> numberedKey(int number, KeyModifiers mods) {
  switch (number) {
    case 1:
    case 7:
      return pcKeyOf(NamedKey::Home, mods);
    case 2:
      return pcKeyOf(NamedKey::Insert, mods);
    case 3:
      return pcKeyOf(NamedKey::Delete, mods);
    case 4:
    case 8:
      return pcKeyOf(NamedKey::End, mods);
    case 5:
      return pcKeyOf(NamedKey::PageUp, mods);
    case 6:
      return pcKeyOf(NamedKey::PageDown, mods);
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
      KeyModifiers shifted = mods;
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
      if (parameter == 4) return pcKeyOf(NamedKey::Insert, {});
      break;
    case 'L':
      if (parameter == 0) return pcKeyOf(NamedKey::Insert, {.ctrl = true});
      break;
    case 'P':
      if (parameter == 0) return pcKeyOf(NamedKey::Delete, {});
      break;
    case 'K':  // Shift-End, and with 2 Shift-Del
      if (parameter == 0) return pcKeyOf(NamedKey::End, {});
      if (parameter == 2) return pcKeyOf(NamedKey::Delete, {});
      break;
    case 'J':  // Ctrl-End, and with 2 Shift-Home
      if (parameter == 0) return pcKeyOf(NamedKey::End, {.ctrl = true});
      if (parameter == 2) return pcKeyOf(NamedKey::Home, {});
      break;
  }
  return std::nullopt;
}

std::optional<Key> letterKey(std::uint8_t final, KeyModifiers mods) {
  switch (final) {
    case 'A':
      return pcKeyOf(NamedKey::Up, mods);
    case 'B':
      return pcKeyOf(NamedKey::Down, mods);
    case 'C':
      return pcKeyOf(NamedKey::Right, mods);
    case 'D':
      return pcKeyOf(NamedKey::Left, mods);
    case 'H':
      return pcKeyOf(NamedKey::Home, mods);
    case 'F':
      return pcKeyOf(NamedKey::End, mods);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return functionKey(final - 'P' + 1, mods);
  }
  return std::nullopt;
}

// Digits and semicolons only; a private marker or an intermediate makes no key.
std::optional<Key> csiKey(const EscapeToken& token, KeyForms forms) {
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
  if (token.parameterCount <= 1 && forms == KeyForms::Common) {
    if (auto key = editingFunctionKey(token.final, token.parameter(0, 0))) return key;
  }
  return letterKey(token.final, modifiersFrom(token.parameter(1, 1)));
}

std::optional<Key> ss3Key(const EscapeToken& token) {
  if (!token.numericParameters()) return std::nullopt;
  const std::uint8_t final = token.final;
  // Older terminals put the modifier alone in front of the final: ESC O 5 P.
  const bool single = token.parameterCount > 0 && token.parameter(1, -1) < 0;
  const KeyModifiers mods = modifiersFrom(single ? token.parameter(0, 1) : token.parameter(1, 1));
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
  return altKeyOf(codePoint);
}

// The keyboard protocol's key report: CSI key[:alternates] ; modifiers[:event] ; text u, each
// number decimal, each part optional but the key.
struct KeyReport {
  char32_t code = 0;  // the key's unshifted character, or a functional key's number
  int modifiers = 0;  // shift 1, alt 2, ctrl 4, super 8, hyper 16, meta 32, caps lock 64, ...
  int event = 1;      // 1 press, 2 repeat, 3 release
  std::array<char32_t, TokenKeys::kMaxKeys> text{};
  std::size_t textLength = 0;
};

constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;
constexpr int kSuperHyperMetaBits = 8 | 16 | 32;
constexpr int kCapsLockBit = 64;
constexpr int kReleaseEvent = 3;
constexpr char32_t kLastCodePoint = 0x10FFFF;

std::optional<KeyReport> keyReportOf(const EscapeToken& token) {
  KeyReport report;
  int field = 0;
  int part = 0;
  char32_t value = 0;
  bool digits = false;
  const auto store = [&] {
    if (value > kLastCodePoint) return false;
    if (field == 0 && part == 0) {
      report.code = value;
      return digits;
    }
    if (field == 1 && part == 0 && digits && value > 0)
      report.modifiers = static_cast<int>(value) - 1;
    if (field == 1 && part == 1 && digits) report.event = static_cast<int>(value);
    if (field == 2 && digits) {
      if (report.textLength == report.text.size()) return false;
      report.text[report.textLength++] = value;
    }
    return true;
  };
  for (std::size_t i = 0; i < token.parameterCount; ++i) {
    const std::uint8_t byte = token.parameters[i];
    if (byte >= '0' && byte <= '9') {
      value = std::min<char32_t>(value * 10 + (byte - '0'), kLastCodePoint + 1);
      digits = true;
      continue;
    }
    if ((byte != ':' && byte != ';') || !store()) return std::nullopt;
    if (byte == ';') {
      if (++field > 2) return std::nullopt;
      part = 0;
    } else {
      ++part;
    }
    value = 0;
    digits = false;
  }
  if (!store()) return std::nullopt;
  return report;
}

// Ctrl with a key gives the control code that kitty's legacy mapping gives, or none. Not the
// PC keyboard's own table (ctrlKeyOf): a key reported this way must mean what the same key
// means on this terminal without the protocol, as the control byte it would have sent.
std::optional<Key> controlKeyOf(char32_t code) {
  if (code >= 'a' && code <= 'z') return characterKey(static_cast<std::uint8_t>(code - 'a' + 1));
  switch (code) {
    case ' ':
    case '2':
    case '@':
      return extendedKey(scan::kNul);
    case '[':
    case '3':
      return characterKey(kEsc);
    case '\\':
    case '4':
      return characterKey(0x1C);
    case ']':
    case '5':
      return characterKey(0x1D);
    case '^':
    case '6':
    case '~':
      return characterKey(0x1E);
    case '_':
    case '7':
    case '/':
      return characterKey(0x1F);
    case '?':
    case '8':
      return characterKey(8);  // DEL, which the Backspace key sends
  }
  return std::nullopt;
}

// The keypad's own numbers, from KP_0 on: what each is without its text.
constexpr char32_t kFirstKeypadKey = 57399;
constexpr char32_t kLastKeypadKey = 57426;
constexpr std::string_view kKeypadCharacters = "0123456789./*-+\r=,";
constexpr NamedKey kKeypadNavigation[] = {
    NamedKey::Left,     NamedKey::Right, NamedKey::Up,  NamedKey::Down,   NamedKey::PageUp,
    NamedKey::PageDown, NamedKey::Home,  NamedKey::End, NamedKey::Insert, NamedKey::Delete};
// The private-use numbers of the keys with no character (the modifiers and locks themselves,
// F13 and up, the media keys).
constexpr char32_t kFirstFunctionalKey = 0xE000;
constexpr char32_t kLastFunctionalKey = 0xF8FF;

// A key report as the PC keys it types. The keyboard's own Caps Lock, which the report tells,
// is taken back out of the text, so that the keys are those of the unlocked keyboard and only
// the trainer's lock applies.
TokenKeys keysOfReport(const KeyReport& report) {
  TokenKeys out;
  const auto add = [&out](std::optional<Key> key) {
    if (key && out.count < out.keys.size()) out.keys[out.count++] = *key;
  };
  const int bits = report.modifiers;
  if (report.event == kReleaseEvent || (bits & kSuperHyperMetaBits) != 0) return out;
  const bool shift = (bits & kShiftBit) != 0;
  const bool alt = (bits & kAltBit) != 0;
  const bool ctrl = (bits & kCtrlBit) != 0;
  const char32_t code = report.code;
  switch (code) {
    case 27:
      add(characterKey(kEsc));
      return out;
    case '\r':
      add(alt ? extendedKey(scan::kAltEnter) : characterKey('\r'));
      return out;
    case '\t':
      add(shift ? extendedKey(scan::kShiftTab) : characterKey('\t'));
      return out;
    case 0x7F:
      add(alt ? extendedKey(scan::kAltBackspace) : characterKey(8));
      return out;
  }
  if (code >= kFirstKeypadKey && code <= kLastKeypadKey && report.textLength == 0) {
    const std::size_t index = code - kFirstKeypadKey;
    if (index < kKeypadCharacters.size()) {
      const char c = kKeypadCharacters[index];
      add(c == '\r' ? characterKey('\r') : textKey(static_cast<std::uint8_t>(c)));
    } else {
      add(pcKeyOf(kKeypadNavigation[index - kKeypadCharacters.size()], {shift, alt, ctrl}));
    }
    return out;
  }
  if (code >= kFirstFunctionalKey && code <= kLastFunctionalKey && report.textLength == 0) {
    return out;
  }
  // Alt wins over Ctrl, as on the PC.
  if (alt) {
    add(altKeyOf(code));
    return out;
  }
  if (ctrl) {
    if (const std::optional<Key> key = controlKeyOf(code)) {
      add(key);
      return out;
    }
  }
  if (report.textLength == 0) {
    // No text reported: the key's own character, which is the unshifted one.
    const bool letter = code >= 'a' && code <= 'z';
    if (shift && !letter) return out;
    if (code >= 0x20) add(characterOf(shift ? code - 0x20 : code));
    return out;
  }
  const bool keyboardLock = (bits & kCapsLockBit) != 0;
  for (std::size_t i = 0; i < report.textLength; ++i) {
    if (report.text[i] < 0x20) continue;  // a control code is no text
    if (const std::optional<Key> key = characterOf(report.text[i])) {
      add(applyCapsLock(*key, keyboardLock));
    }
  }
  return out;
}

std::optional<Key> singleKeyOf(const EscapeToken& token, KeyForms forms) {
  switch (token.kind) {
    case EscapeToken::Kind::Character:
      return characterOf(token.codePoint);
    case EscapeToken::Kind::Escape:
      return characterKey(kEsc);
    case EscapeToken::Kind::Escaped:
      return escapedKey(token.codePoint);
    case EscapeToken::Kind::Csi:
      return csiKey(token, forms);
    case EscapeToken::Kind::Ss3:
      return ss3Key(token);
    case EscapeToken::Kind::LinuxFunction:
      if (token.final >= 'A' && token.final <= 'E') return functionKey(token.final - 'A' + 1, {});
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool holdsAnAnswersStart(std::string_view bytes) {
  for (std::string_view start : {"\x1bP", "\x1b]", "\x1b[?"}) {
    if (bytes.find(start) != std::string_view::npos) return true;
  }
  return false;
}

TokenKeys pcKeysOf(const EscapeToken& token, KeyForms forms) {
  if (token.kind == EscapeToken::Kind::Csi && token.final == 'u') {
    if (const std::optional<KeyReport> report = keyReportOf(token)) return keysOfReport(*report);
    return {};
  }
  TokenKeys out;
  if (const std::optional<Key> key = singleKeyOf(token, forms)) out.keys[out.count++] = *key;
  return out;
}

std::optional<Key> pcKeyOf(const EscapeToken& token) {
  const TokenKeys keys = pcKeysOf(token, KeyForms::Common);
  if (keys.count == 0) return std::nullopt;
  return keys.keys[0];
}

KeyStringMatcher::KeyStringMatcher(std::span<const KeyString> strings) {
  for (const KeyString& entry : strings) {
    if (entry.bytes.size() < 2 || entry.bytes.size() > kMaxBytes ||
        entry.bytes[0] != static_cast<char>(kEsc) || holdsAnAnswersStart(entry.bytes)) {
      continue;
    }
    Known known{{}, entry.bytes.size(), pcKeyOf(entry.key, modifiersFrom(entry.modifier))};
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
