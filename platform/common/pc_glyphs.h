// The PC's glyphs, code page 437, as today's text shows them: Unicode, a readable ASCII
// stand-in where there is no Unicode, and the way back from a typed code point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keyclack {

// Every code is a glyph, control codes included; 0 and 255 show as a space.
char32_t cp437ToUnicode(std::uint8_t code);
char cp437ToAscii(std::uint8_t code);

// The code whose glyph is `codePoint`, or -1 when code page 437 has none.
int cp437FromUnicode(char32_t codePoint);

// Writes the UTF-8 form of `codePoint` (at most 4 bytes) and returns its length.
std::size_t encodeUtf8(char32_t codePoint, char* out);

}  // namespace keyclack
