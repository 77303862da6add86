// Which of the PC glyph table's forms a terminal shows: Unicode on a UTF-8 terminal, the ASCII
// stand-in on the rest.
#pragma once

#include <cstdint>

#include "platform/common/pc_glyphs.h"

namespace keyclack {

enum class GlyphSet : std::uint8_t { Unicode, Ascii };

// UTF-8 when the locale variables (LC_ALL, then LC_CTYPE, then LANG) name it.
GlyphSet glyphSetFromEnvironment();

}  // namespace keyclack
