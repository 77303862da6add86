#include "platform/terminal/key_decoder.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

}  // namespace

KeyDecoder::KeyDecoder(InputEncoding encoding, std::span<const KeyString> keyStrings)
    : parser_(encoding), keyStrings_(keyStrings) {}

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  expire(nowMs);
  for (std::uint8_t byte : bytes) offer(byte, nowMs);
}

void KeyDecoder::offer(std::uint8_t byte, std::int64_t nowMs) {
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
  takeTokens();
}

void KeyDecoder::takeTokens() {
  while (parser_.hasToken()) {
    if (const std::optional<Key> key = pcKeyOf(parser_.takeToken())) keys_.push_back(*key);
  }
}

void KeyDecoder::expire(std::int64_t nowMs) {
  if (keyStrings_.holding() && nowMs - heldSinceMs_ >= kEscapeTimeoutMs) {
    parse(keyStrings_.release(), heldSinceMs_);
  }
  parser_.expire(nowMs);
  takeTokens();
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
  keyStrings_.clear();
  parser_.clear();
}

}  // namespace keyclack
