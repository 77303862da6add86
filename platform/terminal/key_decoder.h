// Terminal input bytes to PC keys: a pure object, bytes and the time in, keys out. The
// terminal's answers are taken out first, by their form (terminal_answers.h), whenever they
// come; the escape-sequence parser finds the tokens in the rest (escape_parser.h) and the
// PC-key layer says which key each one is (pc_keys.h); the key strings of the terminal's
// description are matched first, so the built-in forms read only what none of them is, and
// a terminal without a description still works.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "console/key_source.h"
#include "platform/terminal/escape_parser.h"
#include "platform/terminal/pc_keys.h"
#include "platform/terminal/terminal_answers.h"

namespace keyclack {

class KeyDecoder {
 public:
  static constexpr std::int64_t kEscapeTimeoutMs = EscapeParser::kTimeoutMs;
  static_assert(AnswerReader::kEscapeWaitMs == kEscapeTimeoutMs);
  // Longer key strings are left to the built-in forms.
  static constexpr std::size_t kMaxKeyStringBytes = KeyStringMatcher::kMaxBytes;

  // `keyStrings` win over the built-in forms.
  explicit KeyDecoder(InputEncoding encoding, std::span<const KeyString> keyStrings = {});

  // Bytes read at `nowMs` (any monotonic millisecond count).
  void feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  // Ends a sequence that has stalled for the timeout: a lone Esc becomes the Esc key,
  // an unfinished sequence is dropped, and bytes that only began an answer's form are keys.
  void expire(std::int64_t nowMs);
  // Milliseconds until expire() would end the pending sequence; empty when none is pending.
  std::optional<std::int64_t> msUntilExpiry(std::int64_t nowMs) const;

  // The forms the keys come in from here on; the common ones at first. Where the keyboard
  // protocol's flags are pushed, its keys tell the keyboard's own Caps Lock, which is taken
  // back out of them: they come as from the unlocked keyboard.
  void setKeyForms(KeyForms forms) { forms_ = forms; }

  bool hasKey() const { return !keys_.empty(); }
  Key takeKey();
  // The terminal's answers among the bytes, whenever they came (terminal_answers.h).
  int attributesAnswered() const { return answers_.attributesAnswered(); }
  TerminalAnswers takeAnswers() { return answers_.takeAnswers(); }
  // Forgets decoded keys and any partial sequence.
  void clear();

 private:
  void offerKeyBytes();
  void offer(std::uint8_t byte, std::int64_t nowMs);
  void parse(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  void takeTokens();

  KeyForms forms_ = KeyForms::Common;
  AnswerReader answers_;
  EscapeParser parser_;
  KeyStringMatcher keyStrings_;
  // When the last byte the matcher holds came; the parser is at rest meanwhile.
  std::int64_t heldSinceMs_ = 0;
  std::deque<Key> keys_;
};

}  // namespace keyclack
