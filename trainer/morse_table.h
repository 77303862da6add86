// Every sound the trainer makes, as fixed tone patterns.
#pragma once

#include <optional>
#include <string_view>

namespace keyclack {

namespace morse {
constexpr int kFirstCharacterNumber = 1;  // "A"
constexpr int kLastCharacterNumber = 36;  // "9"
}  // namespace morse

// Character numbers: 1-26 are "A"-"Z", 27-36 are "0"-"9".
std::string_view patternOfNumber(int characterNumber);
// Upper-case letters and digits only; anything else has none.
std::optional<std::string_view> patternOfCharacter(char character);
// 0 when the character has no pattern.
int characterNumberOf(char character);
std::string_view wordGapPattern();
// Speed choice 1, 2 or 3: "T45", "T120", "T180".
std::string_view tempoPattern(int speedChoice);

}  // namespace keyclack
