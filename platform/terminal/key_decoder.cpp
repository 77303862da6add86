/*
 * Decodes bytes in two stages: the matcher holds them while they may still be one of the
 * terminal's key strings, and otherwise the parser makes tokens of them. takeTokens() drops the
 * tokens that belong to late answers and queues the keys of the rest. A byte waits in one stage at
 * a time, which keeps the keys in the order typed. The caller must run expire() when
 * msUntilExpiry() reaches 0, or a held Esc stays undecided until the next feed().
 */
#include "platform/terminal/key_decoder.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr char32_t kBel = 0x07;

}  // namespace

KeyDecoder::KeyDecoder(InputEncoding encoding, std::span<const KeyString> keyStrings)
    : parser_(encoding), keyStrings_(keyStrings) {}

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  expire(nowMs);
  for (std::uint8_t byte : bytes) offer(byte, nowMs);
}

void KeyDecoder::offer(std::uint8_t byte, std::int64_t nowMs) {
  // An Esc met while the parser is inside a sequence belongs to the parser, which has to see it to
  // end that sequence.
  const bool mayBeginString = byte == kEsc && parser_.atRest() && !keyStrings_.empty();
  if (!keyStrings_.holding() && !mayBeginString) return parse({&byte, 1}, nowMs);
  heldSinceMs_ = nowMs;
  switch (keyStrings_.offer(byte)) {
    case KeyStringMatcher::Step::Holding:
      break;
    case KeyStringMatcher::Step::Key:
      keys_.push_back(keyStrings_.key());
      break;
    case KeyStringMatcher::Step::Unmatched:
      // None of the terminal's key strings: the built-in forms read the bytes instead.
      parse(keyStrings_.release(), nowMs);
      break;
  }
}

void KeyDecoder::parse(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  parser_.feed(bytes, nowMs);
  takeTokens(nowMs);
}

void KeyDecoder::takeTokens(std::int64_t nowMs) {
  while (parser_.hasToken()) {
    const EscapeToken token = parser_.takeToken();
    if (lateAnswer(token, nowMs)) continue;
    if (const std::optional<Key> key = pcKeyOf(token)) keys_.push_back(*key);
  }
}

bool KeyDecoder::lateAnswer(const EscapeToken& token, std::int64_t nowMs) {
  if (!lateAnswersUntilMs_) return false;
  if (nowMs >= *lateAnswersUntilMs_) {
    lateAnswersUntilMs_.reset();
    inLateAnswer_ = false;
    return false;
  }
  using Kind = EscapeToken::Kind;
  if (inLateAnswer_) {
    inLateAnswer_ = !((token.kind == Kind::Escaped && token.codePoint == '\\') ||
                      (token.kind == Kind::Character && token.codePoint == kBel));
    // The terminator is swallowed as well. ST is Esc and a backslash, so it arrives as one Escaped
    // token.
    return true;
  }
  if (token.kind == Kind::Escaped && (token.codePoint == 'P' || token.codePoint == ']')) {
    inLateAnswer_ = true;
    return true;
  }
  // The device attributes, answered last: nothing more is coming.
  if (token.kind == Kind::Csi && token.final == 'c' && token.parameterCount > 0 &&
      token.parameters[0] == '?') {
    lateAnswersUntilMs_.reset();
    return true;
  }
  return false;
}

void KeyDecoder::expire(std::int64_t nowMs) {
  if (keyStrings_.holding() && nowMs - heldSinceMs_ >= kEscapeTimeoutMs) {
    // Passes the time the bytes came, not nowMs, so that the parser's own timeout has already run
    // out below. An Esc held since 100 becomes the Esc key at 140; with nowMs it would wait until
    // 180.
    parse(keyStrings_.release(), heldSinceMs_);
  }
  parser_.expire(nowMs);
  takeTokens(nowMs);
}

std::optional<std::int64_t> KeyDecoder::msUntilExpiry(std::int64_t nowMs) const {
  if (!keyStrings_.holding()) return parser_.msUntilExpiry(nowMs);
  const std::int64_t left = heldSinceMs_ + kEscapeTimeoutMs - nowMs;
  return left > 0 ? left : 0;
}

Key KeyDecoder::takeKey() {
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::clear() {
  keys_.clear();
  // The deadline for late answers is kept, so answers that begin after a clear are still
  // swallowed.
  inLateAnswer_ = false;
  keyStrings_.clear();
  parser_.clear();
}

}  // namespace keyclack
