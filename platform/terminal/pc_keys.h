// The PC keyboard's key combinations: which scan code a key gives with Shift, Ctrl or Alt
// held. Shared by every platform that turns its own key events into PC keys.
#pragma once

#include <cstdint>
#include <optional>

#include "console/key_source.h"

namespace keyclack {

struct KeyModifiers {
  bool shift = false, alt = false, ctrl = false;
};

// A navigation key's scan codes alone, with Ctrl and with Alt (Shift leaves them alone).
struct NavigationKey {
  std::uint8_t plain, ctrl, alt;
};
constexpr NavigationKey kUpKey{scan::kUp, scan::kCtrlUp, scan::kAltUp};
constexpr NavigationKey kDownKey{scan::kDown, scan::kCtrlDown, scan::kAltDown};
constexpr NavigationKey kLeftKey{scan::kLeft, scan::kCtrlLeft, scan::kAltLeft};
constexpr NavigationKey kRightKey{scan::kRight, scan::kCtrlRight, scan::kAltRight};
constexpr NavigationKey kHomeKey{scan::kHome, scan::kCtrlHome, scan::kAltHome};
constexpr NavigationKey kEndKey{scan::kEnd, scan::kCtrlEnd, scan::kAltEnd};
constexpr NavigationKey kPageUpKey{scan::kPageUp, scan::kCtrlPageUp, scan::kAltPageUp};
constexpr NavigationKey kPageDownKey{scan::kPageDown, scan::kCtrlPageDown, scan::kAltPageDown};
constexpr NavigationKey kInsertKey{scan::kInsert, scan::kCtrlInsert, scan::kAltInsert};
constexpr NavigationKey kDeleteKey{scan::kDelete, scan::kCtrlDelete, scan::kAltDelete};

// The PC keyboard gives Alt precedence over Ctrl, and Ctrl over Shift.
Key navigation(const NavigationKey& key, KeyModifiers mods);
// F1 to F12 (`number` 1-12) alone or with one modifier.
Key functionKey(int number, KeyModifiers mods);
// Alt with a letter, a digit or one of the punctuation keys that have a scan code of their
// own; nothing for any other byte.
std::optional<Key> altKey(std::uint8_t byte);

}  // namespace keyclack
