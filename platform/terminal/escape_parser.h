// Terminal input bytes to tokens, by their syntax alone: characters (UTF-8 or Latin-1, control
// codes included), an Esc with one character after it, and the CSI and SS3 sequences with
// their parameter bytes and final byte. Which key a token stands for is the PC-key layer's
// business (pc_keys.h). A pure object: bytes and the time in, tokens out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace keyclack {

enum class InputEncoding : std::uint8_t { Utf8, Latin1 };

struct EscapeToken {
  enum class Kind : std::uint8_t {
    Character,      // one character on its own: `codePoint`
    Escape,         // an Esc that began nothing: another Esc or a control code followed, or
                    // nothing did in time
    Escaped,        // an Esc and the one character after it: `codePoint`
    Csi,            // ESC [ parameters final
    Ss3,            // ESC O parameters final
    LinuxFunction,  // ESC [ [ final, the linux console's form for F1 to F5
  };
  // Longer runs of parameter bytes make no token at all. Room for a keyboard protocol's key
  // report with its text (CSI 57399;129;48 u).
  static constexpr std::size_t kMaxParameterBytes = 32;

  Kind kind = Kind::Character;
  char32_t codePoint = 0;
  std::uint8_t final = 0;
  // The parameter and intermediate bytes (0x20-0x3F) as sent; the rest stay zero.
  std::array<std::uint8_t, kMaxParameterBytes> parameters{};
  std::uint8_t parameterCount = 0;

  // Digits and semicolons only: no private marker, no intermediate byte.
  bool numericParameters() const;
  // The index-th of the numbers separated by semicolons (at most 9999), or `missing` when
  // that one is empty or absent.
  int parameter(int index, int missing) const;
  friend bool operator==(const EscapeToken&, const EscapeToken&) = default;
};

class EscapeParser {
 public:
  // An Esc with nothing after it for this long is the Esc key itself. Long enough for a
  // sequence split across two reads of a local or nearby terminal, short enough to feel instant.
  static constexpr std::int64_t kTimeoutMs = 40;

  explicit EscapeParser(InputEncoding encoding) : encoding_(encoding) {}

  // Bytes read at `nowMs` (any monotonic millisecond count).
  void feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  // Ends a sequence that has stalled for the timeout: an Esc, or an Esc with [ or O and
  // nothing else, becomes its token; anything longer unfinished is dropped.
  void expire(std::int64_t nowMs);
  // Milliseconds until expire() would end the pending sequence; empty when none is pending.
  std::optional<std::int64_t> msUntilExpiry(std::int64_t nowMs) const;
  // Nothing pending: the next byte starts afresh.
  bool atRest() const { return state_ == State::Ground; }

  bool hasToken() const { return !tokens_.empty(); }
  EscapeToken takeToken();
  // Forgets the tokens not taken and any partial sequence.
  void clear();

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };

  void step(std::uint8_t byte);
  void ground(std::uint8_t byte);
  void afterEscape(std::uint8_t byte);
  void inSequence(std::uint8_t byte);
  void inUtf8(std::uint8_t byte);
  void character(char32_t codePoint);
  void emit(EscapeToken::Kind kind, char32_t codePoint = 0);

  InputEncoding encoding_;
  State state_ = State::Ground;
  std::int64_t lastByteMs_ = 0;
  // The sequence being read.
  EscapeToken sequence_;
  bool sequenceOverflow_ = false;
  // UTF-8 being assembled; `escaped_` when an Esc came before it.
  char32_t utf8Value_ = 0;
  int utf8Remaining_ = 0;
  // Where the next byte must lie for the character to stay well-formed.
  std::uint8_t utf8Lowest_ = 0x80;
  std::uint8_t utf8Highest_ = 0xBF;
  bool escaped_ = false;
  std::deque<EscapeToken> tokens_;
};

}  // namespace keyclack
