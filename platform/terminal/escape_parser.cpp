/*
 * Turns terminal bytes into tokens with a state machine whose state outlives a feed() call, so a
 * character or sequence may be split between reads. step() hands a byte to the handler for the
 * current state, which moves to another state, gathers into sequence_ or the UTF-8 fields, or
 * queues a token in tokens_. The caller drains that queue with hasToken() and takeToken(). When no
 * bytes come it must call expire(), because a lone Esc is told from the start of a sequence by the
 * silence after it.
 */
#include "platform/terminal/escape_parser.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

bool isFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool isParameter(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

}  // namespace

// True when there are no parameter bytes, so a plain ESC [ A passes. Check this before trusting
// parameter(), which takes anything but a semicolon for a digit.
bool EscapeToken::numericParameters() const {
  for (std::size_t i = 0; i < parameterCount; ++i) {
    if (parameters[i] != ';' && (parameters[i] < '0' || parameters[i] > '9')) return false;
  }
  return true;
}

int EscapeToken::parameter(int index, int missing) const {
  int current = 0;
  // -1 marks a field without digits, which keeps an empty field apart from a 0. For "1;5" and
  // index 1 the semicolon moves current to 1 and the 5 is returned after the loop; for ";5" index
  // 0 gives `missing`.
  int value = -1;
  for (std::size_t i = 0; i < parameterCount; ++i) {
    const std::uint8_t byte = parameters[i];
    if (byte == ';') {
      if (current == index) return value < 0 ? missing : value;
      ++current;
      value = -1;
    } else {
      value = (value < 0 ? 0 : value) * 10 + (byte - '0');
      // Clamped at each digit, so a long run of digits can't overflow the int.
      if (value > 9999) value = 9999;
    }
  }
  if (current == index) return value < 0 ? missing : value;
  return missing;
}

void EscapeParser::feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  // The old sequence must end before new bytes can join it: an Esc and a [ that comes 40 ms later
  // are two tokens, not the start of a CSI.
  expire(nowMs);
  for (std::uint8_t byte : bytes) {
    lastByteMs_ = nowMs;
    step(byte);
  }
}

void EscapeParser::expire(std::int64_t nowMs) {
  if (state_ == State::Ground || nowMs - lastByteMs_ < kTimeoutMs) return;
  if (state_ == State::Escape) {
    emit(EscapeToken::Kind::Escape);
  } else if (state_ == State::Csi && sequence_.parameterCount == 0) {
    emit(EscapeToken::Kind::Escaped, '[');
  } else if (state_ == State::Ss3 && sequence_.parameterCount == 0) {
    emit(EscapeToken::Kind::Escaped, 'O');
  }
  state_ = State::Ground;
  // Otherwise an Esc before a stalled UTF-8 character would turn the next character into an
  // Escaped token.
  escaped_ = false;
}

// Reaches 0 at the moment expire() starts to act: with the last byte at 100, a call at 130 gives
// 10 and one from 140 on gives 0.
std::optional<std::int64_t> EscapeParser::msUntilExpiry(std::int64_t nowMs) const {
  if (state_ == State::Ground) return std::nullopt;
  const std::int64_t left = lastByteMs_ + kTimeoutMs - nowMs;
  return left > 0 ? left : 0;
}

// Call only when hasToken() is true; front() of an empty deque is undefined.
EscapeToken EscapeParser::takeToken() {
  const EscapeToken token = tokens_.front();
  tokens_.pop_front();
  return token;
}

void EscapeParser::clear() {
  tokens_.clear();
  state_ = State::Ground;
  escaped_ = false;
}

void EscapeParser::emit(EscapeToken::Kind kind, char32_t codePoint) {
  EscapeToken token;
  token.kind = kind;
  token.codePoint = codePoint;
  tokens_.push_back(token);
}

void EscapeParser::step(std::uint8_t byte) {
  switch (state_) {
    case State::Ground:
      ground(byte);
      break;
    case State::Escape:
      afterEscape(byte);
      break;
    case State::Csi:
    case State::Ss3:
    case State::LinuxFunction:
      inSequence(byte);
      break;
    case State::Utf8:
      inUtf8(byte);
      break;
  }
}

void EscapeParser::ground(std::uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::Escape;
    return;
  }
  if (byte < 0x80 || encoding_ == InputEncoding::Latin1) return character(byte);
  // Only the shortest form of a code point is well-formed, and no surrogate or value past
  // U+10FFFF: the second byte's range rules the others out, so that no character arrives in
  // a disguise (an "a" in three bytes).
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
    escaped_ = false;
    return;  // not a lead byte
  }
  state_ = State::Utf8;
}

void EscapeParser::inUtf8(std::uint8_t byte) {
  if (byte < utf8Lowest_ || byte > utf8Highest_) {
    // The bad byte ends the partial character without a token but is read again, as it may be an
    // Esc or a new lead byte. The state must be Ground first, or step() would come straight back
    // here.
    state_ = State::Ground;
    escaped_ = false;
    return step(byte);
  }
  // The narrowed range holds for the second byte only; later ones may be anything from 0x80 to
  // 0xBF.
  utf8Lowest_ = 0x80;
  utf8Highest_ = 0xBF;
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
  if (--utf8Remaining_ == 0) {
    state_ = State::Ground;
    character(utf8Value_);
  }
}

void EscapeParser::character(char32_t codePoint) {
  emit(escaped_ ? EscapeToken::Kind::Escaped : EscapeToken::Kind::Character, codePoint);
  escaped_ = false;
}

void EscapeParser::afterEscape(std::uint8_t byte) {
  state_ = State::Ground;
  sequence_ = {};
  sequenceOverflow_ = false;
  switch (byte) {
    case '[':
      state_ = State::Csi;
      return;
    case 'O':
      state_ = State::Ss3;
      return;
    case kEsc:
      // Esc twice: the first began nothing, the second may still begin a sequence.
      emit(EscapeToken::Kind::Escape);
      state_ = State::Escape;
      return;
    // The control codes keyboards send after an Esc for Alt (Backspace's two and Enter), and
    // the linux console's Shift-Tab.
    case 0x08:
    case '\t':
    case '\r':
    case 0x7F:
      return emit(EscapeToken::Kind::Escaped, byte);
  }
  if (byte < 0x20) {
    // Any other control code ends the Esc, and counts on its own.
    emit(EscapeToken::Kind::Escape);
    return ground(byte);
  }
  // Stays set while the bytes of a UTF-8 character come in, until character() uses it up.
  escaped_ = true;
  ground(byte);
}

void EscapeParser::inSequence(std::uint8_t byte) {
  if (state_ == State::LinuxFunction) {
    if (isFinal(byte)) {
      state_ = State::Ground;
      sequence_.kind = EscapeToken::Kind::LinuxFunction;
      sequence_.final = byte;
      tokens_.push_back(sequence_);
      return;
    }
  } else if (state_ == State::Csi && sequence_.parameterCount == 0 && !sequenceOverflow_ &&
             byte == '[') {
    state_ = State::LinuxFunction;
    return;
  } else if (isFinal(byte) || (state_ == State::Csi && byte == '$')) {  // rxvt's Shift form
    sequence_.kind = state_ == State::Csi ? EscapeToken::Kind::Csi : EscapeToken::Kind::Ss3;
    sequence_.final = byte;
    state_ = State::Ground;
    // An overlong sequence is still read up to its final byte, so that its tail doesn't come out
    // as typed characters.
    if (!sequenceOverflow_) tokens_.push_back(sequence_);
    return;
  } else if (isParameter(byte)) {
    if (sequence_.parameterCount < sequence_.parameters.size()) {
      sequence_.parameters[sequence_.parameterCount++] = byte;
    } else {
      sequenceOverflow_ = true;
    }
    return;
  }
  // Anything else breaks the sequence off; a control code in it still counts.
  state_ = State::Ground;
  if (byte == kEsc) {
    state_ = State::Escape;
    return;
  }
  if (byte < 0x20) ground(byte);
}

}  // namespace keyclack
