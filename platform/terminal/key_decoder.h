// Terminal input bytes to PC keys: a pure object, bytes and the time in, keys out.
// Takes the key strings of the terminal's description first, and besides them accepts the
// xterm (CSI and SS3, with modifier parameters), linux-console, rxvt, st and screen/tmux forms
// at once, so it works without a description too.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/key_source.h"
#include "platform/terminal/cp437.h"

namespace keyclack {

enum class InputEncoding : std::uint8_t { Utf8, Latin1 };

// The keys a terminal description names.
enum class NamedKey : std::uint8_t {
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  BackTab,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// What one key sends on this terminal. `modifier` is xterm's parameter (1 none, 2 Shift,
// 3 Alt, 5 Ctrl, ...), the numbering terminfo's names for modified keys use too.
struct KeyString {
  std::string bytes;
  NamedKey key = NamedKey::Up;
  int modifier = 1;
};

class KeyDecoder {
 public:
  // An Esc with nothing after it for this long is the Esc key itself. Long enough for a
  // sequence split across two reads of a local or nearby terminal, short enough to feel instant.
  static constexpr std::int64_t kEscapeTimeoutMs = 40;
  // Longer key strings are left to the built-in forms.
  static constexpr std::size_t kMaxKeyStringBytes = 16;

  // `keyStrings` win over the built-in forms; only those that begin with Esc are used (a
  // single control code is a key of its own already).
  explicit KeyDecoder(InputEncoding encoding, std::span<const KeyString> keyStrings = {});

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

  struct KnownString {
    std::array<std::uint8_t, kMaxKeyStringBytes> bytes;
    std::size_t length;
    Key key;
  };

  void offer(std::uint8_t byte);
  void replayMatch();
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
  std::vector<KnownString> knownStrings_;
  bool twoEscStrings_ = false;  // some begin with Esc twice
  // The bytes since an Esc while they may still become one of `knownStrings_`.
  std::array<std::uint8_t, kMaxKeyStringBytes> match_{};
  std::size_t matchLength_ = 0;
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
  // Where the next byte must lie for the sequence to stay well-formed.
  std::uint8_t utf8Lowest_ = 0x80;
  std::uint8_t utf8Highest_ = 0xBF;
  bool dropCharacter_ = false;
  std::deque<Key> keys_;
};

}  // namespace keyclack
