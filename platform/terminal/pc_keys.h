// The PC keys that terminal input stands for: the key each token of the escape-sequence
// parser means, in the xterm (CSI and SS3, with modifier parameters), linux-console, rxvt, st
// and screen/tmux forms at once, and the keys of the strings a terminal description names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_source.h"
#include "platform/common/pc_keyboard.h"
#include "platform/terminal/escape_parser.h"

namespace keyclack {

// What one key sends on this terminal. `modifier` is xterm's parameter (1 none, 2 Shift,
// 3 Alt, 5 Ctrl, ...), the numbering terminfo's names for modified keys use too.
struct KeyString {
  std::string bytes;
  NamedKey key = NamedKey::Up;
  int modifier = 1;
};

// Which forms the terminal's keys come in: the common ones, or the keyboard protocol's
// (kitty's) once its flags are pushed. Its CSI P to CSI S are F1 to F4, not st's editing forms.
enum class KeyForms : std::uint8_t { Common, KeyboardProtocol };

// The keys a token stands for: none for a token that is no key of the PC keyboard (a mouse
// report, a pasted-text marker, Alt with a key that has no code of its own, a key's release);
// a key report of the keyboard protocol gives one key for each character of its text.
struct TokenKeys {
  static constexpr std::size_t kMaxKeys = 4;
  std::array<Key, kMaxKeys> keys{};
  std::size_t count = 0;
};
TokenKeys pcKeysOf(const EscapeToken& token, KeyForms forms);
// The first of them in the common forms.
std::optional<Key> pcKeyOf(const EscapeToken& token);

// Whether key bytes hold the start of an answer of the terminal's (Esc P, Esc ], Esc [ ?): no
// key sends such bytes, and the answers are taken out before any key is read.
bool holdsAnAnswersStart(std::string_view bytes);

// A description's key strings, matched against the bytes as they arrive from an Esc on, ahead
// of the parser: only those that begin with Esc are used (a single control code is a key of
// its own already), only those of 2 to kMaxBytes bytes, and none that holds an answer's start.
class KeyStringMatcher {
 public:
  static constexpr std::size_t kMaxBytes = 16;

  enum class Step : std::uint8_t {
    Holding,    // the bytes held may still become a key string
    Key,        // key() is decided; a new Esc may be held after it
    Unmatched,  // the bytes held are none of the strings: release() hands them back
  };

  explicit KeyStringMatcher(std::span<const KeyString> strings);

  bool empty() const { return known_.empty(); }
  bool holding() const { return held_ > 0; }
  // The next byte; only an Esc may begin a match.
  Step offer(std::uint8_t byte);
  Key key() const { return key_; }
  // Empties the match and gives back what it held.
  std::span<const std::uint8_t> release();
  void clear() { held_ = 0; }

 private:
  struct Known {
    std::array<std::uint8_t, kMaxBytes> bytes;
    std::size_t length;
    Key key;
  };

  std::vector<Known> known_;
  bool twoEscStrings_ = false;  // some begin with Esc twice
  std::array<std::uint8_t, kMaxBytes> bytes_{};
  std::size_t held_ = 0;
  std::array<std::uint8_t, kMaxBytes> released_{};
  Key key_{};
};

}  // namespace keyclack
