/*
 * Builds the tone pattern of each letter and digit at compile time and looks patterns up by number
 * or by character. A character becomes a number through its place in kCharactersInNumberOrder, and
 * that number less one indexes kPatterns. The views handed out point into constants, so they stay
 * valid for the whole program.
 */
#include "trainer/morse_table.h"

#include <array>
#include <cstddef>

namespace keyclack {
namespace {

constexpr std::size_t kCharacters = 36;
// Must keep the same order as kMorseCodes, since a position here picks the code there.
constexpr std::string_view kCharactersInNumberOrder = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// International Morse Code, "." a dot and "-" a dash, in character-number order.
constexpr std::array<std::string_view, kCharacters> kMorseCodes = {
    ".-",    "-...",  "-.-.",  "-..",   ".",     "..-.",  "--.",   "....",  "..",
    ".---",  "-.-",   ".-..",  "--",    "-.",    "---",   ".--.",  "--.-",  ".-.",
    "...",   "-",     "..-",   "...-",  ".--",   "-..-",  "-.--",  "--..",  "-----",
    ".----", "..---", "...--", "....-", ".....", "-....", "--...", "---..", "----.",
};

constexpr std::string_view kOpening = "O3";
// Each part after the opening starts with its own space, so parts are joined without a separator.
constexpr std::string_view kDot = " L24 A P24";
constexpr std::string_view kDash = " L8 A P24";
constexpr std::string_view kClosing = " P24 P24";
constexpr std::size_t kLongestCode = 5;
// The dot text is the longer one, 10 characters against 9 for the dash, so five dots set the
// limit: 2 + 5 x 10 + 8 = 60.
constexpr std::size_t kLongestPattern =
    kOpening.size() + kLongestCode * kDot.size() + kClosing.size();

struct PatternText {
  std::array<char, kLongestPattern> chars{};
  std::size_t size = 0;

  // Has no length check: kPatterns is built at compile time, where a write past chars stops the
  // build.
  constexpr void append(std::string_view part) {
    for (char c : part) chars[size++] = c;
  }
  // Points into this object, so the view must not outlive it.
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

constexpr PatternText patternOfCode(std::string_view code) {
  PatternText text;
  text.append(kOpening);
  for (char element : code) text.append(element == '.' ? kDot : kDash);
  text.append(kClosing);
  return text;
}

constexpr std::array<PatternText, kCharacters> kPatterns = [] {
  std::array<PatternText, kCharacters> patterns{};
  for (std::size_t i = 0; i < kCharacters; ++i) patterns[i] = patternOfCode(kMorseCodes[i]);
  return patterns;
}();

static_assert(kPatterns[0].view() == "O3 L24 A P24 L8 A P24 P24 P24");
static_assert(kPatterns[4].view() == "O3 L24 A P24 P24 P24");

constexpr std::string_view kWordGap = "P24 P24 P24 P24";
constexpr std::array<std::string_view, 3> kTempoPatterns = {"T45", "T120", "T180"};

}  // namespace

// Out-of-range numbers and choices give the empty pattern, which sounds nothing.
std::string_view patternOfNumber(int characterNumber) {
  if (characterNumber < morse::kFirstCharacterNumber ||
      characterNumber > morse::kLastCharacterNumber) {
    return {};
  }
  return kPatterns[static_cast<std::size_t>(characterNumber - 1)].view();
}

std::optional<std::string_view> patternOfCharacter(char character) {
  const int number = characterNumberOf(character);
  if (number == 0) return std::nullopt;
  return patternOfNumber(number);
}

int characterNumberOf(char character) {
  const std::size_t index = kCharactersInNumberOrder.find(character);
  if (index == std::string_view::npos) return 0;
  // "A" at index 0 gives 1 and "0" at index 26 gives 27. Lower-case letters are not found, so
  // callers upper-case first.
  return static_cast<int>(index) + morse::kFirstCharacterNumber;
}

std::string_view wordGapPattern() { return kWordGap; }

std::string_view tempoPattern(int speedChoice) {
  if (speedChoice < 1 || speedChoice > static_cast<int>(kTempoPatterns.size())) return {};
  return kTempoPatterns[static_cast<std::size_t>(speedChoice - 1)];
}

}  // namespace keyclack
