// Terminal input bytes to PC keys: a pure object, bytes and the time in, keys out. The
// escape-sequence parser finds the tokens (escape_parser.h) and the PC-key layer says which
// key each one is (pc_keys.h); the key strings of the terminal's description are matched
// first, so the built-in forms read only what none of them is, and a terminal without a
// description still works.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "console/key_source.h"
#include "platform/terminal/escape_parser.h"
#include "platform/terminal/pc_keys.h"

namespace keyclack {

class KeyDecoder {
 public:
  static constexpr std::int64_t kEscapeTimeoutMs = EscapeParser::kTimeoutMs;
  // Longer key strings are left to the built-in forms.
  static constexpr std::size_t kMaxKeyStringBytes = KeyStringMatcher::kMaxBytes;

  // `keyStrings` win over the built-in forms.
  explicit KeyDecoder(InputEncoding encoding, std::span<const KeyString> keyStrings = {});

  // Bytes read at `nowMs` (any monotonic millisecond count).
  void feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  // Ends a sequence that has stalled for the timeout: a lone Esc becomes the Esc key,
  // an unfinished sequence is dropped.
  void expire(std::int64_t nowMs);
  // Milliseconds until expire() would end the pending sequence; empty when none is pending.
  std::optional<std::int64_t> msUntilExpiry(std::int64_t nowMs) const;

  // Until `untilMs`, or the device attributes come, answers to the questions asked at the
  // start are no keys: a control string (Esc with P or ], up to ST or BEL) and the
  // attributes themselves. For a terminal that answered after the start stopped waiting.
  void expectLateAnswers(std::int64_t untilMs) { lateAnswersUntilMs_ = untilMs; }

  bool hasKey() const { return !keys_.empty(); }
  Key takeKey();
  // Forgets decoded keys and any partial sequence.
  void clear();

 private:
  void offer(std::uint8_t byte, std::int64_t nowMs);
  void parse(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  void takeTokens(std::int64_t nowMs);
  bool lateAnswer(const EscapeToken& token, std::int64_t nowMs);

  EscapeParser parser_;
  KeyStringMatcher keyStrings_;
  // When the last byte the matcher holds came; the parser is at rest meanwhile.
  std::int64_t heldSinceMs_ = 0;
  std::deque<Key> keys_;
  std::optional<std::int64_t> lateAnswersUntilMs_;
  bool inLateAnswer_ = false;
};

}  // namespace keyclack
