// Browser key events to PC keys: a pure mapping, the event's key and modifiers in, the key the
// PC keyboard gives for them out.
#pragma once

#include <optional>
#include <string_view>

#include "console/key_source.h"

namespace keyclack {

// What a keydown event says: KeyboardEvent.key (one character in UTF-8, or a key's name such
// as "ArrowLeft") and the modifiers held; or one character of text that the browser gave
// without a key of its own (composed from a dead key, from an input method or an on-screen
// keyboard, or pasted).
struct BrowserKey {
  std::string_view key;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  bool text = false;
  // The keyboard's own Caps Lock was on, so the browser's letters carry its case.
  bool capsLock = false;
};

// The PC key for the event, as the keyboard gives it with no lock applied: the keyboard's own
// lock is undone here, and the trainer's is applied by the page's keyboard (applyCapsLock)
// as keys are taken. Nothing for a key event the PC keyboard has no key for (a modifier
// alone, a dead key, anything with Meta), which the page leaves to the browser. A character
// outside code page 437 is the bell character, which the line editor refuses with its beep.
// A character, typed or text, is a text key (textKey): its glyph even below 32, so that ♥
// is never Ctrl-C; a control code comes only from Ctrl and a key, or a named key.
std::optional<Key> pcKeyOf(const BrowserKey& event);

// A key as one number for the page's key queue: whether it came as text in bit 10, the kind
// in bits 8-9, the code in bits 0-7; -1 for no key.
int packKey(std::optional<Key> key);
Key unpackKey(int packed);

}  // namespace keyclack
