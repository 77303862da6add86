// Code page 437 glyphs for a terminal: Unicode for UTF-8 terminals, a readable ASCII stand-in
// for the rest, and the way back from a typed code point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace keyclack {

enum class GlyphSet : std::uint8_t { Unicode, Ascii };

// Every code is a glyph, control codes included; 0 and 255 show as a space.
char32_t cp437ToUnicode(std::uint8_t code);
char cp437ToAscii(std::uint8_t code);

// The code whose glyph is `codePoint`, or -1 when code page 437 has none.
int cp437FromUnicode(char32_t codePoint);

// Writes the UTF-8 form of `codePoint` (at most 4 bytes) and returns its length.
std::size_t encodeUtf8(char32_t codePoint, char* out);

// UTF-8 when the locale variables (LC_ALL, then LC_CTYPE, then LANG) name it.
GlyphSet glyphSetFromEnvironment();

}  // namespace keyclack
