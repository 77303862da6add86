// Terminal input bytes to PC keys: a pure object, bytes and the time in, keys out.
// Accepts the xterm (CSI and SS3, with modifier parameters), linux-console, rxvt and
// screen/tmux forms at once, so it needs no terminal description.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "console/key_source.h"
#include "platform/terminal/cp437.h"

namespace keyclack {

enum class InputEncoding : std::uint8_t { Utf8, Latin1 };

class KeyDecoder {
 public:
  // An Esc with nothing after it for this long is the Esc key itself. Long enough for a
  // sequence split across two reads of a local or nearby terminal, short enough to feel instant.
  static constexpr std::int64_t kEscapeTimeoutMs = 40;

  explicit KeyDecoder(InputEncoding encoding) : encoding_(encoding) {}

  // Bytes read at `nowMs` (any monotonic millisecond count).
  void feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  // Ends a sequence that has stalled for the timeout: a lone Esc becomes the Esc key,
  // an unfinished sequence is dropped.
  void expire(std::int64_t nowMs);
  // Milliseconds until expire() would end the pending sequence; empty when none is pending.
  std::optional<std::int64_t> msUntilExpiry(std::int64_t nowMs) const;

  bool hasKey() const { return !keys_.empty(); }
  Key takeKey();
  // Forgets decoded keys and any partial sequence.
  void clear();

  // While on, letters arrive with their case swapped, as the PC keyboard's Caps Lock does.
  void setCapsLock(bool on) { capsLock_ = on; }

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, CsiLinuxFunction, Ss3, Utf8 };

  void step(std::uint8_t byte);
  void ground(std::uint8_t byte);
  void afterEscape(std::uint8_t byte);
  void inSequence(std::uint8_t byte);
  void inUtf8(std::uint8_t byte);
  void finishCsi(std::uint8_t final);
  void finishSs3(std::uint8_t final);
  void character(std::uint8_t code);
  void codePoint(char32_t value);
  void push(Key key);
  int parameter(int index, int missing) const;

  InputEncoding encoding_;
  bool capsLock_ = false;
  State state_ = State::Ground;
  std::int64_t lastByteMs_ = 0;
  // Parameter and intermediate bytes of the sequence being read; longer ones are dropped.
  std::array<std::uint8_t, 16> sequence_{};
  std::size_t sequenceLength_ = 0;
  bool sequenceOverflow_ = false;
  // UTF-8 being assembled; `dropCharacter_` when it belongs to an Alt prefix.
  char32_t utf8Value_ = 0;
  int utf8Remaining_ = 0;
  bool dropCharacter_ = false;
  std::deque<Key> keys_;
};

}  // namespace keyclack
