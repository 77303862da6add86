#include "platform/web/page_keys.h"

#include <array>

#include "platform/common/pc_glyphs.h"
#include "platform/common/pc_keyboard.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kCtrlBackspace = 127;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kBreak = 3;
constexpr std::uint8_t kBell = 7;

// The keys whose names the browser gives.
struct NamedBrowserKey {
  std::string_view name;
  NamedKey key;
};
constexpr std::array<NamedBrowserKey, 22> kNamedKeys{{
    {"ArrowUp", NamedKey::Up},     {"ArrowDown", NamedKey::Down},
    {"ArrowLeft", NamedKey::Left}, {"ArrowRight", NamedKey::Right},
    {"Home", NamedKey::Home},      {"End", NamedKey::End},
    {"PageUp", NamedKey::PageUp},  {"PageDown", NamedKey::PageDown},
    {"Insert", NamedKey::Insert},  {"Delete", NamedKey::Delete},
    {"F1", NamedKey::F1},          {"F2", NamedKey::F2},
    {"F3", NamedKey::F3},          {"F4", NamedKey::F4},
    {"F5", NamedKey::F5},          {"F6", NamedKey::F6},
    {"F7", NamedKey::F7},          {"F8", NamedKey::F8},
    {"F9", NamedKey::F9},          {"F10", NamedKey::F10},
    {"F11", NamedKey::F11},        {"F12", NamedKey::F12},
}};

// The one code point of a key that is a single character in UTF-8; nothing for a name.
std::optional<char32_t> singleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0x80) {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  return value;
}

std::optional<Key> namedKey(const BrowserKey& event) {
  for (const NamedBrowserKey& named : kNamedKeys) {
    if (event.key == named.name) return pcKeyOf(named.key, {event.shift, event.alt, event.ctrl});
  }
  const std::string_view name = event.key;
  if (name == "Enter") {
    if (event.alt) return extendedKey(scan::kAltEnter);
    return characterKey(event.ctrl ? kLineFeed : kEnter);
  }
  if (name == "Backspace") {
    if (event.alt) return extendedKey(scan::kAltBackspace);
    return characterKey(event.ctrl ? kCtrlBackspace : kBackspace);
  }
  if (name == "Tab") {
    if (event.ctrl || event.alt) return std::nullopt;
    return event.shift ? extendedKey(scan::kShiftTab) : characterKey(kTab);
  }
  if (name == "Escape") return characterKey(kEsc);
  // Ctrl-Break: the browser names Ctrl with Pause "Cancel".
  if (name == "Cancel" || (name == "Pause" && event.ctrl)) return characterKey(kBreak);
  return std::nullopt;
}

// The letters the trainer's own lock swaps are the ones whose case the keyboard's lock gave.
char32_t withoutKeyboardLock(char32_t c, bool capsLock) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return capsLock && letter ? c ^ 0x20 : c;
}

// A character of text, its glyph's code even below 32: a tab is what the Tab key types, a
// line end is a space (text never ends the line by itself), and what code page 437 lacks is
// the bell, which the line editor refuses with its beep.
Key textCharacterOf(char32_t c) {
  if (c == '\t') return characterKey(kTab);
  if (c == '\n') return textKey(' ');
  const int code = cp437FromUnicode(c);
  return code < 0 ? characterKey(kBell) : textKey(static_cast<std::uint8_t>(code));
}

}  // namespace

std::optional<Key> pcKeyOf(const BrowserKey& event) {
  if (event.meta) return std::nullopt;
  const std::optional<char32_t> c = singleCodePoint(event.key);
  if (!c) return event.text ? std::nullopt : namedKey(event);
  // Ctrl and Alt together with a character is AltGr on many layouts: the character itself.
  if (event.ctrl && !event.alt && !event.text) return ctrlKeyOf(*c);
  if (event.alt && !event.ctrl && !event.text) return altKeyOf(*c);
  return textCharacterOf(withoutKeyboardLock(*c, event.capsLock));
}

int packKey(std::optional<Key> key) {
  if (!key) return -1;
  return (key->text ? 1 << 10 : 0) | static_cast<int>(key->kind) << 8 | key->code;
}

Key unpackKey(int packed) {
  return {static_cast<KeyKind>((packed >> 8) & 0x3), static_cast<std::uint8_t>(packed & 0xFF),
          (packed & 1 << 10) != 0};
}

}  // namespace keyclack
