// Browser key events to PC keys: a pure mapping, the event's key and modifiers in, the key the
// PC keyboard gives for them out.
#pragma once

#include <optional>
#include <string_view>

#include "console/key_source.h"

namespace keyclack {

// What a keydown event says: KeyboardEvent.key (one character in UTF-8, or a key's name such
// as "ArrowLeft") and the modifiers held.
struct BrowserKey {
  std::string_view key;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
};

// The PC key for the event, as the keyboard gives it with no lock of the trainer's applied
// (the page's keyboard applies it with applyCapsLock as keys are taken);
// nothing for an event the PC keyboard has no key for (a modifier alone, a dead key, a
// character outside code page 437, anything with Meta), which the page leaves to the browser.
std::optional<Key> pcKeyOf(const BrowserKey& event);

// A key as one number for the page's key queue: the kind in bits 8-9, the code in bits 0-7;
// -1 for no key.
int packKey(std::optional<Key> key);
Key unpackKey(int packed);

}  // namespace keyclack
