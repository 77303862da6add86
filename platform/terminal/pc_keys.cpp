#include "platform/terminal/pc_keys.h"

#include <string_view>

namespace keyclack {

Key navigation(const NavigationKey& key, KeyModifiers mods) {
  if (mods.alt) return extendedKey(key.alt);
  if (mods.ctrl) return extendedKey(key.ctrl);
  return extendedKey(key.plain);
}

Key functionKey(int number, KeyModifiers mods) {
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

std::optional<Key> altKey(std::uint8_t byte) {
  constexpr std::string_view kTopRow = "qwertyuiop";
  constexpr std::string_view kMiddleRow = "asdfghjkl";
  constexpr std::string_view kBottomRow = "zxcvbnm";
  constexpr std::string_view kPunctuation = "-=[];'`\\,./";
  constexpr std::uint8_t kPunctuationScan[] = {
      scan::kAltMinus,     scan::kAltEquals, scan::kAltLeftBracket, scan::kAltRightBracket,
      scan::kAltSemicolon, scan::kAltQuote,  scan::kAltGrave,       scan::kAltBackslash,
      scan::kAltComma,     scan::kAltPeriod, scan::kAltSlash};
  const char lower = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : byte;
  if (auto at = kTopRow.find(lower); at != std::string_view::npos) {
    return extendedKey(scan::kAltQ + at);
  }
  if (auto at = kMiddleRow.find(lower); at != std::string_view::npos) {
    return extendedKey(scan::kAltA + at);
  }
  if (auto at = kBottomRow.find(lower); at != std::string_view::npos) {
    return extendedKey(scan::kAltZ + at);
  }
  if (byte == '0') return extendedKey(scan::kAlt0);
  if (byte >= '1' && byte <= '9') return extendedKey(scan::kAlt1 + (byte - '1'));
  if (auto at = kPunctuation.find(static_cast<char>(byte)); at != std::string_view::npos) {
    return extendedKey(kPunctuationScan[at]);
  }
  return std::nullopt;
}

}  // namespace keyclack
