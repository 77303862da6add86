// The Morse table's patterns, played through the real player on the virtual speaker.
#include "trainer/morse_table.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/sound/sound_test_support.h"

namespace keyclack::testing {
namespace {

// Legato at tempo 40 makes every length exact: a 24th note is 100 units, 150 ticks, and an
// 8th note three times that, so the timeline reads back as whole Morse units.
constexpr std::uint64_t kTicksPerUnit = 150;
constexpr std::string_view kExactTiming = "ML T40";

struct Sent {
  std::string elements;  // ". -" as in the code charts
  std::uint64_t units;   // from the first tone to the stop
};

// Plays the patterns one after another, as the trainer does, and reads back what was heard.
Sent send(std::initializer_list<std::string_view> patterns) {
  // A new player and speaker for each call, so no tempo or tone from an earlier call leaks into
  // the measurement.
  VirtualSound sound;
  // Has to come first: the character patterns set octave and note lengths but neither tempo nor
  // legato, so they run on what this leaves behind.
  sound.player.playPattern(kExactTiming);
  for (std::string_view p : patterns) sound.player.playPattern(p);
  sound.speaker.runUntilStopped();
  Sent sent;
  for (const auto& tone : sound.speaker.tones()) {
    EXPECT_EQ(tone.divisor, kDivisorOf880Hz);
    if (!sent.elements.empty()) sent.elements += ' ';
    // A dot lasts 150 ticks and a dash 450; any other length becomes "?", which matches no
    // expected row and so shows up in the failure text.
    sent.elements += tone.lengthTicks == kTicksPerUnit       ? "."
                     : tone.lengthTicks == 3 * kTicksPerUnit ? "-"
                                                             : "?";
  }
  const auto& events = sound.speaker.events();
  // Taken from events, not tones, so the rests after the last tone count too: "E" is one unit of
  // tone and three of rest, 4 in all. At least one pattern must sound, since front() and back()
  // need an event.
  const std::uint64_t ticks = events.back().tick - events.front().tick;
  // The division below would silently drop a fraction of a unit.
  EXPECT_EQ(ticks % kTicksPerUnit, 0u);
  sent.units = ticks / kTicksPerUnit;
  return sent;
}

// The units include the three-unit gap that ends each character: 'A' is 1 + 1 + 3 + 3 = 8. Numbers
// 1 to 26 are the letters, 27 to 36 the digits from '0'.
struct Row {
  int number;
  char character;
  std::string elements;
  std::uint64_t units;
};

const Row kRows[] = {
    {1, 'A', ". -", 8},         {2, 'B', "- . . .", 12},    {3, 'C', "- . - .", 14},
    {4, 'D', "- . .", 10},      {5, 'E', ".", 4},           {6, 'F', ". . - .", 12},
    {7, 'G', "- - .", 12},      {8, 'H', ". . . .", 10},    {9, 'I', ". .", 6},
    {10, 'J', ". - - -", 16},   {11, 'K', "- . -", 12},     {12, 'L', ". - . .", 12},
    {13, 'M', "- -", 10},       {14, 'N', "- .", 8},        {15, 'O', "- - -", 14},
    {16, 'P', ". - - .", 14},   {17, 'Q', "- - . -", 16},   {18, 'R', ". - .", 10},
    {19, 'S', ". . .", 8},      {20, 'T', "-", 6},          {21, 'U', ". . -", 10},
    {22, 'V', ". . . -", 12},   {23, 'W', ". - -", 12},     {24, 'X', "- . . -", 14},
    {25, 'Y', "- . - -", 16},   {26, 'Z', "- - . .", 14},   {27, '0', "- - - - -", 22},
    {28, '1', ". - - - -", 20}, {29, '2', ". . - - -", 18}, {30, '3', ". . . - -", 16},
    {31, '4', ". . . . -", 14}, {32, '5', ". . . . .", 12}, {33, '6', "- . . . .", 14},
    {34, '7', "- - . . .", 16}, {35, '8', "- - - . .", 18}, {36, '9', "- - - - .", 20},
};

class CharacterPattern : public ::testing::TestWithParam<Row> {};

TEST_P(CharacterPattern, SoundsItsElementsInItsUnits) {
  const Row& row = GetParam();
  // A character without a pattern fails here, before anything is played.
  ASSERT_EQ(patternOfCharacter(row.character), patternOfNumber(row.number));
  EXPECT_EQ(characterNumberOf(row.character), row.number);
  const Sent sent = send({patternOfNumber(row.number)});
  EXPECT_EQ(sent.elements, row.elements);
  EXPECT_EQ(sent.units, row.units);
}

// Test names must be unique and alphanumeric, which the 36 distinct characters are.
INSTANTIATE_TEST_SUITE_P(MorseTable, CharacterPattern, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(1, info.param.character); });

TEST(MorseTable, PatternsHaveTheirExactForm) {
  EXPECT_EQ(patternOfCharacter('A'), "O3 L24 A P24 L8 A P24 P24 P24");
  EXPECT_EQ(patternOfCharacter('E'), "O3 L24 A P24 P24 P24");
  EXPECT_EQ(patternOfCharacter('T'), "O3 L8 A P24 P24 P24");
  EXPECT_EQ(patternOfCharacter('0'), "O3 L8 A P24 L8 A P24 L8 A P24 L8 A P24 L8 A P24 P24 P24");
  EXPECT_EQ(wordGapPattern(), "P24 P24 P24 P24");
  EXPECT_EQ(tempoPattern(1), "T45");
  EXPECT_EQ(tempoPattern(2), "T120");
  EXPECT_EQ(tempoPattern(3), "T180");
}

TEST(MorseTable, OnlyCapitalLettersAndDigitsHavePatterns) {
  // The explicit length keeps the final NUL in the string, so that it is tested as well.
  for (char c : std::string("a z!` .\0", 8)) {
    EXPECT_FALSE(patternOfCharacter(c).has_value()) << int(c);
    EXPECT_EQ(characterNumberOf(c), 0) << int(c);
  }
}

TEST(MorseTable, CharactersAndWordsAreSpacedInUnits) {
  // 4 units for 'E' and 6 for 'T', each with its own closing gap.
  EXPECT_EQ(send({*patternOfCharacter('E'), *patternOfCharacter('T')}).units, 10u);
  const Sent words = send({*patternOfCharacter('E'), wordGapPattern(), *patternOfCharacter('T')});
  EXPECT_EQ(words.elements, ". -");
  // The word gap adds 4 units to the 3 that end 'E', making 7 between the words: 4 + 4 + 6 = 14.
  EXPECT_EQ(words.units, 14u);
}

TEST(MorseTable, TempoPatternsMakeNoSoundAndOnlyChangeTheUnit) {
  VirtualSound sound;
  for (int choice = 1; choice <= 3; ++choice) sound.player.playPattern(tempoPattern(choice));
  EXPECT_TRUE(sound.speaker.events().empty());
  sound.player.playPattern(*patternOfCharacter('E'));
  sound.speaker.runUntilStopped();
  // The last tempo, T180, applies. A full 24th note would be 150 * 40 / 180, about 33 ticks;
  // without "ML" the tone ends earlier than that.
  EXPECT_EQ(sound.speaker.tones().front().lengthTicks, 28u);
}

}  // namespace
}  // namespace keyclack::testing
