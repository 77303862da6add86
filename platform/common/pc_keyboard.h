// The PC keyboard's keys as today's keyboards and terminals name them: the named keys with
// Shift, Ctrl and Alt, and Alt and Ctrl with a character key, as the codes the PC gives for
// them. Pure tables; every back end that reads keys maps onto these.
#pragma once

#include <cstdint>
#include <optional>

#include "console/key_source.h"

namespace keyclack {

// The keys that have a name rather than a character.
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

struct KeyModifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

// A named key with its modifiers. The PC gives Alt precedence over Ctrl, and Ctrl over Shift;
// Shift leaves the navigation keys alone.
Key pcKeyOf(NamedKey key, KeyModifiers modifiers);

// Alt with a character key: the combinations that have a scan code of their own (the letters
// either case, the digits, the punctuation of the main block); nothing for the rest.
std::optional<Key> altKeyOf(char32_t character);

// Ctrl with a character key, as the PC keyboard gives it: the letters either case and
// @ [ \ ] ^ _ as their control codes, Ctrl-2 and Ctrl-6 and Ctrl-- as the keys that share
// them, Ctrl-Space as a space; nothing for the rest.
std::optional<Key> ctrlKeyOf(char32_t character);

}  // namespace keyclack
