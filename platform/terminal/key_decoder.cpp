#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <string_view>

#include "platform/terminal/pc_keys.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
KeyModifiers modifiersFrom(int parameter) {
  const int bits = parameter >= 2 ? parameter - 1 : 0;
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

// The numbered keys: ESC [ n ~ and its rxvt forms with $ ^ @ for Shift, Ctrl, Ctrl-Shift.
std::optional<Key> numberedKey(int number, KeyModifiers mods) {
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

Key namedKey(NamedKey key, int modifier) {
  const KeyModifiers mods = modifiersFrom(modifier);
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

std::optional<Key> letterKey(std::uint8_t final, KeyModifiers mods) {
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

}  // namespace

KeyDecoder::KeyDecoder(InputEncoding encoding, std::span<const KeyString> keyStrings)
    : encoding_(encoding) {
  for (const KeyString& entry : keyStrings) {
    if (entry.bytes.size() < 2 || entry.bytes.size() > kMaxKeyStringBytes ||
        entry.bytes[0] != static_cast<char>(kEsc)) {
      continue;
    }
    KnownString known{{}, entry.bytes.size(), namedKey(entry.key, entry.modifier)};
    std::copy(entry.bytes.begin(), entry.bytes.end(), known.bytes.begin());
    knownStrings_.push_back(known);
    if (entry.bytes[1] == static_cast<char>(kEsc)) twoEscStrings_ = true;
  }
}

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  expire(nowMs);
  for (std::uint8_t byte : bytes) {
    lastByteMs_ = nowMs;
    offer(byte);
  }
}

void KeyDecoder::offer(std::uint8_t byte) {
  if (matchLength_ == 0 && (byte != kEsc || state_ != State::Ground || knownStrings_.empty())) {
    return step(byte);
  }
  // Esc pressed twice: the first is a key, the second may still start a string; unless
  // strings begin with two, as where Alt sends an Esc in front of a key's own string.
  if (matchLength_ == 1 && byte == kEsc && !twoEscStrings_) return push(characterKey(kEsc));
  match_[matchLength_++] = byte;
  bool partial = false;
  for (const KnownString& known : knownStrings_) {
    if (known.length < matchLength_ ||
        !std::equal(match_.begin(), match_.begin() + matchLength_, known.bytes.begin())) {
      continue;
    }
    if (known.length == matchLength_) {
      matchLength_ = 0;
      return push(known.key);
    }
    partial = true;
  }
  if (!partial) replayMatch();
}

// The bytes are none of the terminal's key strings: the built-in forms read them instead.
void KeyDecoder::replayMatch() {
  const std::size_t length = matchLength_;
  matchLength_ = 0;
  for (std::size_t i = 0; i < length; ++i) step(match_[i]);
}

void KeyDecoder::expire(std::int64_t nowMs) {
  if (nowMs - lastByteMs_ < kEscapeTimeoutMs) return;
  replayMatch();
  if (state_ == State::Ground) return;
  if (state_ == State::Escape) {
    push(characterKey(kEsc));
  } else if (state_ == State::Csi && sequenceLength_ == 0) {
    push(*altKey('['));
  } else if (state_ == State::Ss3 && sequenceLength_ == 0) {
    push(*altKey('o'));
  }
  state_ = State::Ground;
  dropCharacter_ = false;
}

std::optional<std::int64_t> KeyDecoder::msUntilExpiry(std::int64_t nowMs) const {
  if (state_ == State::Ground && matchLength_ == 0) return std::nullopt;
  const std::int64_t left = lastByteMs_ + kEscapeTimeoutMs - nowMs;
  return left > 0 ? left : 0;
}

Key KeyDecoder::takeKey() {
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::clear() {
  keys_.clear();
  matchLength_ = 0;
  state_ = State::Ground;
  dropCharacter_ = false;
}

void KeyDecoder::push(Key key) { keys_.push_back(key); }

void KeyDecoder::step(std::uint8_t byte) {
  switch (state_) {
    case State::Ground:
      ground(byte);
      break;
    case State::Escape:
      afterEscape(byte);
      break;
    case State::Csi:
    case State::Ss3:
    case State::CsiLinuxFunction:
      inSequence(byte);
      break;
    case State::Utf8:
      inUtf8(byte);
      break;
  }
}

void KeyDecoder::ground(std::uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::Escape;
    return;
  }
  // The Backspace key sends DEL; it must delete like Ctrl-H.
  if (byte == 0x7F) return push(characterKey(8));
  // Ctrl-@ is the PC's extended NUL key.
  if (byte == 0x00) return push(extendedKey(scan::kNul));
  if (byte < 0x80) return character(byte);
  if (encoding_ == InputEncoding::Latin1) {
    if (byte >= 0xA0) codePoint(byte);
    return;
  }
  // Only the shortest form of a code point is well-formed, and no surrogate or value past
  // U+10FFFF: the second byte's range rules the others out, so that no key arrives in a
  // disguise (an "a" in three bytes would dodge Caps Lock).
  utf8Lowest_ = 0x80;
  utf8Highest_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8Value_ = byte & 0x1F;
    utf8Remaining_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8Value_ = byte & 0x0F;
    utf8Remaining_ = 2;
    if (byte == 0xE0) utf8Lowest_ = 0xA0;
    if (byte == 0xED) utf8Highest_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8Value_ = byte & 0x07;
    utf8Remaining_ = 3;
    if (byte == 0xF0) utf8Lowest_ = 0x90;
    if (byte == 0xF4) utf8Highest_ = 0x8F;
  } else {
    return;  // not a lead byte
  }
  state_ = State::Utf8;
}

void KeyDecoder::inUtf8(std::uint8_t byte) {
  if (byte < utf8Lowest_ || byte > utf8Highest_) {
    state_ = State::Ground;
    dropCharacter_ = false;
    return step(byte);
  }
  utf8Lowest_ = 0x80;
  utf8Highest_ = 0xBF;
  utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
  if (--utf8Remaining_ == 0) {
    state_ = State::Ground;
    codePoint(utf8Value_);
  }
}

void KeyDecoder::afterEscape(std::uint8_t byte) {
  state_ = State::Ground;
  sequenceLength_ = 0;
  sequenceOverflow_ = false;
  switch (byte) {
    case '[':
      state_ = State::Csi;
      return;
    case 'O':
      state_ = State::Ss3;
      return;
    case kEsc:
      // Esc pressed twice: the first is a key, the second may still start a sequence.
      push(characterKey(kEsc));
      state_ = State::Escape;
      return;
    case '\t':  // the linux console's Shift-Tab
      return push(extendedKey(scan::kShiftTab));
    case '\r':
      return push(extendedKey(scan::kAltEnter));
    case 0x08:
    case 0x7F:
      return push(extendedKey(scan::kAltBackspace));
  }
  if (byte < 0x20) {
    push(characterKey(kEsc));
    return ground(byte);
  }
  if (byte < 0x80) {
    if (auto key = altKey(byte)) push(*key);
    return;  // Alt with a key that has no code of its own
  }
  // Alt with a non-ASCII character: swallow the whole character.
  if (encoding_ == InputEncoding::Utf8) {
    ground(byte);
    if (state_ == State::Utf8) dropCharacter_ = true;
  }
}

void KeyDecoder::inSequence(std::uint8_t byte) {
  if (state_ == State::CsiLinuxFunction) {
    if (byte >= 0x40 && byte <= 0x7E) {
      state_ = State::Ground;
      if (byte >= 'A' && byte <= 'E') push(functionKey(byte - 'A' + 1, {}));
      return;
    }
  } else if (state_ == State::Csi && sequenceLength_ == 0 && !sequenceOverflow_ && byte == '[') {
    state_ = State::CsiLinuxFunction;
    return;
  } else if ((byte >= 0x40 && byte <= 0x7E) || (state_ == State::Csi && byte == '$')) {
    const State was = state_;
    state_ = State::Ground;
    if (sequenceOverflow_) return;
    return was == State::Csi ? finishCsi(byte) : finishSs3(byte);
  } else if (byte >= 0x20 && byte <= 0x3F) {
    if (sequenceLength_ < sequence_.size()) {
      sequence_[sequenceLength_++] = byte;
    } else {
      sequenceOverflow_ = true;
    }
    return;
  }
  // Anything else breaks the sequence off; a control key in it still counts.
  state_ = State::Ground;
  if (byte == kEsc) {
    state_ = State::Escape;
    return;
  }
  if (byte < 0x20) ground(byte);
}

int KeyDecoder::parameter(int index, int missing) const {
  int current = 0;
  int value = -1;
  for (std::size_t i = 0; i < sequenceLength_; ++i) {
    const std::uint8_t byte = sequence_[i];
    if (byte == ';') {
      if (current == index) return value < 0 ? missing : value;
      ++current;
      value = -1;
    } else {
      value = (value < 0 ? 0 : value) * 10 + (byte - '0');
      if (value > 9999) value = 9999;
    }
  }
  if (current == index) return value < 0 ? missing : value;
  return missing;
}

void KeyDecoder::finishCsi(std::uint8_t final) {
  for (std::size_t i = 0; i < sequenceLength_; ++i) {
    const std::uint8_t byte = sequence_[i];
    if (byte != ';' && (byte < '0' || byte > '9')) return;  // private or intermediate: not a key
  }
  std::optional<Key> key;
  switch (final) {
    case '~':
      key = numberedKey(parameter(0, 0), modifiersFrom(parameter(1, 1)));
      break;
    case '$':
      key = numberedKey(parameter(0, 0), {.shift = true});
      break;
    case '^':
      key = numberedKey(parameter(0, 0), {.ctrl = true});
      break;
    case '@':
      key = numberedKey(parameter(0, 0), {.shift = true, .ctrl = true});
      break;
    case 'Z':
      key = extendedKey(scan::kShiftTab);
      break;
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Shift-arrows: Shift leaves arrows alone
      key = letterKey(final - 'a' + 'A', {});
      break;
    default:
      key = sequenceLength_ <= 1 ? editingFunctionKey(final, parameter(0, 0)) : std::nullopt;
      if (!key) key = letterKey(final, modifiersFrom(parameter(1, 1)));
      break;
  }
  if (key) push(*key);
}

void KeyDecoder::finishSs3(std::uint8_t final) {
  for (std::size_t i = 0; i < sequenceLength_; ++i) {
    if (sequence_[i] != ';' && (sequence_[i] < '0' || sequence_[i] > '9')) return;
  }
  // Older terminals put the modifier alone in front of the final: ESC O 5 P.
  const bool single = sequenceLength_ > 0 && parameter(1, -1) < 0;
  const KeyModifiers mods = modifiersFrom(single ? parameter(0, 1) : parameter(1, 1));
  if (final >= 'a' && final <= 'd') {  // rxvt's Ctrl-arrows
    if (auto key = letterKey(final - 'a' + 'A', {.ctrl = true})) push(*key);
    return;
  }
  // The keypad in application mode: Enter, = and the digits and operators.
  if (final == 'M') return push(characterKey('\r'));
  if (final == 'X') return push(characterKey('='));
  if (final >= 'j' && final <= 'y') return push(characterKey(final - 0x40));
  if (auto key = letterKey(final, mods)) push(*key);
}

void KeyDecoder::character(std::uint8_t code) {
  if (capsLock_ && ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z'))) {
    code ^= 0x20;
  }
  push(characterKey(code));
}

void KeyDecoder::codePoint(char32_t value) {
  if (dropCharacter_) {
    dropCharacter_ = false;
    return;
  }
  const int code = cp437FromUnicode(value);
  if (code >= 0) push(characterKey(static_cast<std::uint8_t>(code)));
}

}  // namespace keyclack
