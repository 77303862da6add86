#include "platform/terminal/key_decoder.h"

#include <algorithm>

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

}  // namespace

KeyDecoder::KeyDecoder(InputEncoding encoding, std::span<const KeyString> keyStrings)
    : parser_(encoding), keyStrings_(keyStrings) {}

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  expire(nowMs);
  answers_.feed(bytes, nowMs);
  offerKeyBytes();
  // Bytes the answers' stage gave back as keys come with the times they were read, and may
  // leave a sequence behind it already overdue: it ends now, not at the next read.
  expire(nowMs);
}

// Each at the time it was read, so that the Esc timeout counts from there.
void KeyDecoder::offerKeyBytes() {
  while (answers_.hasKeyByte()) {
    const AnswerReader::KeyByte key = answers_.takeKeyByte();
    offer(key.byte, key.atMs);
  }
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
  takeTokens();
}

void KeyDecoder::takeTokens() {
  while (parser_.hasToken()) {
    const TokenKeys keys = pcKeysOf(parser_.takeToken(), forms_);
    keys_.insert(keys_.end(), keys.keys.begin(), keys.keys.begin() + keys.count);
  }
}

void KeyDecoder::expire(std::int64_t nowMs) {
  answers_.expire(nowMs);
  offerKeyBytes();
  if (keyStrings_.holding() && nowMs - heldSinceMs_ >= kEscapeTimeoutMs) {
    parse(keyStrings_.release(), heldSinceMs_);
  }
  parser_.expire(nowMs);
  takeTokens();
}

std::optional<std::int64_t> KeyDecoder::msUntilExpiry(std::int64_t nowMs) const {
  std::optional<std::int64_t> left = parser_.msUntilExpiry(nowMs);
  if (keyStrings_.holding())
    left = std::max<std::int64_t>(heldSinceMs_ + kEscapeTimeoutMs - nowMs, 0);
  if (const std::optional<std::int64_t> answer = answers_.msUntilExpiry(nowMs)) {
    left = left ? std::min(*left, *answer) : *answer;
  }
  return left;
}

Key KeyDecoder::takeKey() {
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::clear() {
  keys_.clear();
  answers_.clear();
  keyStrings_.clear();
  parser_.clear();
}

}  // namespace keyclack
