/*
 * Turns a named key or a character with its modifiers into the PC's Key, by offsets into runs of
 * consecutive scan codes and by small tables. pcKeyOf splits NamedKey by range between functionKey
 * and the navigation table, so both depend on the order of that enum. altKeyOf and ctrlKeyOf
 * answer nullopt for a character they have no key for. Nothing here keeps state between calls.
 */
#include "platform/common/pc_keyboard.h"

#include <string_view>

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 27;

// A navigation key's scan codes alone, with Ctrl and with Alt.
struct NavigationKey {
  std::uint8_t plain, ctrl, alt;
};
// In the order of NamedKey, Up to Delete.
constexpr NavigationKey kNavigationKeys[] = {
    {scan::kUp, scan::kCtrlUp, scan::kAltUp},
    {scan::kDown, scan::kCtrlDown, scan::kAltDown},
    {scan::kRight, scan::kCtrlRight, scan::kAltRight},
    {scan::kLeft, scan::kCtrlLeft, scan::kAltLeft},
    {scan::kHome, scan::kCtrlHome, scan::kAltHome},
    {scan::kEnd, scan::kCtrlEnd, scan::kAltEnd},
    {scan::kPageUp, scan::kCtrlPageUp, scan::kAltPageUp},
    {scan::kPageDown, scan::kCtrlPageDown, scan::kAltPageDown},
    {scan::kInsert, scan::kCtrlInsert, scan::kAltInsert},
    {scan::kDelete, scan::kCtrlDelete, scan::kAltDelete},
};

Key functionKey(int number, KeyModifiers mods) {
  // F11 and F12 have scan code runs of their own, apart from F1 to F10: Ctrl-F12 is kCtrlF11 + 1.
  if (number == 11 || number == 12) {
    const int k = number - 11;
    if (mods.alt) return extendedKey(scan::kAltF11 + k);
    if (mods.ctrl) return extendedKey(scan::kCtrlF11 + k);
    if (mods.shift) return extendedKey(scan::kShiftF11 + k);
    return extendedKey(scan::kF11 + k);
  }
  const int k = number - 1;
  if (mods.alt) return extendedKey(scan::kAltF1 + k);
  if (mods.ctrl) return extendedKey(scan::kCtrlF1 + k);
  if (mods.shift) return extendedKey(scan::kShiftF1 + k);
  return extendedKey(scan::kF1 + k);
}

}  // namespace

Key pcKeyOf(NamedKey key, KeyModifiers mods) {
  // BackTab comes between Delete and F1, one past the last row of kNavigationKeys, so it must
  // leave before the lookup below.
  if (key == NamedKey::BackTab) return extendedKey(scan::kShiftTab);
  if (key >= NamedKey::F1) {
    return functionKey(static_cast<int>(key) - static_cast<int>(NamedKey::F1) + 1, mods);
  }
  const NavigationKey& navigation = kNavigationKeys[static_cast<int>(key)];
  if (mods.alt) return extendedKey(navigation.alt);
  if (mods.ctrl) return extendedKey(navigation.ctrl);
  return extendedKey(navigation.plain);
}

std::optional<Key> altKeyOf(char32_t character) {
  constexpr std::u32string_view kTopRow = U"qwertyuiop";
  constexpr std::u32string_view kMiddleRow = U"asdfghjkl";
  constexpr std::u32string_view kBottomRow = U"zxcvbnm";
  constexpr std::u32string_view kPunctuation = U"-=[];'`\\,./";
  constexpr std::uint8_t kPunctuationScan[] = {
      scan::kAltMinus,     scan::kAltEquals, scan::kAltLeftBracket, scan::kAltRightBracket,
      scan::kAltSemicolon, scan::kAltQuote,  scan::kAltGrave,       scan::kAltBackslash,
      scan::kAltComma,     scan::kAltPeriod, scan::kAltSlash};
  const char32_t lower = (character >= 'A' && character <= 'Z') ? character + 32 : character;
  // The position in the row is the offset from the scan code of its first key: 'e' is at 2, which
  // gives kAltQ + 2.
  if (auto at = kTopRow.find(lower); at != std::u32string_view::npos) {
    return extendedKey(scan::kAltQ + at);
  }
  if (auto at = kMiddleRow.find(lower); at != std::u32string_view::npos) {
    return extendedKey(scan::kAltA + at);
  }
  if (auto at = kBottomRow.find(lower); at != std::u32string_view::npos) {
    return extendedKey(scan::kAltZ + at);
  }
  if (character == '0') return extendedKey(scan::kAlt0);
  if (character >= '1' && character <= '9') return extendedKey(scan::kAlt1 + (character - '1'));
  // kPunctuation and kPunctuationScan run in parallel: a character added to one needs its scan
  // code at the same place in the other.
  if (auto at = kPunctuation.find(character); at != std::u32string_view::npos) {
    return extendedKey(kPunctuationScan[at]);
  }
  return std::nullopt;
}

std::optional<Key> ctrlKeyOf(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    // The low five bits number the letter in either case: 'c' (0x63) and 'C' (0x43) both give 3.
    return characterKey(static_cast<std::uint8_t>(c & 0x1F));
  }
  switch (c) {
    case '@':
    case '2':
      // The low five bits of '@' are 0, and this goes out as an extended key, not as character 0.
      return extendedKey(scan::kNul);
    case '[':
      return characterKey(kEsc);
    case '\\':
      return characterKey(28);
    case ']':
      return characterKey(29);
    case '^':
    case '6':
      return characterKey(30);
    case '_':
    case '-':
      return characterKey(31);
    case ' ':
      return characterKey(' ');
  }
  return std::nullopt;
}

}  // namespace keyclack
