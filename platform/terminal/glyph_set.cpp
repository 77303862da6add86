#include "platform/terminal/glyph_set.h"

#include <cstdlib>
#include <string_view>

namespace keyclack {
namespace {

bool namesUtf8(const char* value) {
  std::string_view text(value);
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    auto lower = [&](std::size_t k) { return static_cast<char>(text[i + k] | 0x20); };
    if (lower(0) == 'u' && lower(1) == 't' && lower(2) == 'f') {
      std::size_t k = 3;
      if (text[i + k] == '-' || text[i + k] == '_') ++k;
      if (i + k < text.size() && text[i + k] == '8') return true;
    }
  }
  return false;
}

}  // namespace

GlyphSet glyphSetFromEnvironment() {
  // The first variable that is set decides, as it does for the C library's own choice.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      return namesUtf8(value) ? GlyphSet::Unicode : GlyphSet::Ascii;
    }
  }
  return GlyphSet::Ascii;
}

}  // namespace keyclack
