// Texts: counted strings of 8-bit code page 437 codes, 0 to 32767 long.
#pragma once

#include <cstdint>
#include <string>

namespace keyclack {

using Text = std::string;  // each char is one 8-bit code

constexpr std::size_t kMaxTextLength = 32767;

// Codes 97-122 become 32 lower; every other code (128-255 included) is unchanged.
Text upperCase(const Text& text);
int textLength(const Text& text);
// A result longer than 32767 is "Illegal function call".
Text joinText(const Text& first, const Text& second);
// The i-th character (1-based), as a text of one; the empty text for 0 or past the end, and
// "Illegal function call" for a negative i.
Text characterAt(const Text& text, int i);

}  // namespace keyclack
