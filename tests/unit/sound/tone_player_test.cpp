#include "sound/tone_player.h"

#include <gtest/gtest.h>

#include <string>

#include "sound/pattern_variables.h"
#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/sound/sound_test_support.h"

namespace keyclack::testing {
namespace {

using namespace std::string_literals;

// One element as the player hands it over.
struct Element {
  ElementKind kind;
  std::uint16_t units;
  std::uint16_t frequencyHz;
};

constexpr auto kNote = ElementKind::NoteOrRest;
constexpr auto kGap = ElementKind::ArticulationGap;

Heard heardAs(const Element& e) {
  const std::uint32_t hz = e.frequencyHz == 0 ? 65535 : e.frequencyHz;
  return {static_cast<std::uint16_t>(1193180 / hz), e.units + e.units / 2u};
}

// Plays in the background so that the queue can be read before anything is taken, then
// lets it all play. Units map one-to-one onto ticks, so the segments show every element;
// the waiting-note count tells notes and rests from gaps.
void expectQueues(TonePlayer& player, VirtualSound& sound, std::string_view pattern,
                  const std::vector<Element>& expected) {
  player.playPattern("MB");
  player.playPattern(pattern);
  std::vector<Heard> want;
  int notes = 0;
  for (const Element& e : expected) {
    want.push_back(heardAs(e));
    notes += e.kind == kNote;
  }
  EXPECT_EQ(sound.output.waitingNotes(), notes) << pattern;
  EXPECT_EQ(sound.speaker.ticksRun(), 0u) << pattern;
  sound.speaker.runUntilStopped();
  EXPECT_EQ(heard(sound.speaker), want) << pattern;
}

struct QueueCase {
  std::string pattern;
  std::vector<Element> elements;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.pattern); }

class Notation : public ::testing::TestWithParam<QueueCase> {};

TEST_P(Notation, QueuesTheElementsOfThePattern) {
  VirtualSound sound;
  PatternVariables variables;
  variables.setString(0x0102, "O2 A");
  variables.setNumber(7, 150.4);
  variables.setNumber(8, 2.5);
  TonePlayer player(sound.output, variables);
  expectQueues(player, sound, GetParam().pattern, GetParam().elements);
}

// Default settings: tempo 120, length 4, octave 4, Normal; a quarter note is 200 units.
INSTANTIATE_TEST_SUITE_P(
    TonePlayer, Notation,
    ::testing::Values(
        QueueCase{"T45 O3 L24 A P24 L8 A P24 P24 P24",
                  {{kNote, 77, 880},
                   {kGap, 11, 0},
                   {kNote, 88, 0},
                   {kNote, 232, 880},
                   {kGap, 33, 0},
                   {kNote, 88, 0},
                   {kNote, 88, 0},
                   {kNote, 88, 0}}},
        QueueCase{"t120o3l24a", {{kNote, 28, 880}, {kGap, 4, 0}}},
        QueueCase{"T1 2 0O3 L 2 4 A", {{kNote, 28, 880}, {kGap, 4, 0}}},
        QueueCase{"A", {{kNote, 175, 1760}, {kGap, 25, 0}}},
        QueueCase{"A.", {{kNote, 262, 1760}, {kGap, 37, 0}}},
        QueueCase{"A . .", {{kNote, 306, 1760}, {kGap, 43, 0}}},
        QueueCase{"MS A", {{kNote, 150, 1760}, {kGap, 50, 0}}},
        QueueCase{"ML A", {{kNote, 200, 1760}}},
        QueueCase{"mlamna", {{kNote, 200, 1760}, {kNote, 175, 1760}, {kGap, 25, 0}}},
        QueueCase{"O3 A-", {{kNote, 175, 831}, {kGap, 25, 0}}},
        QueueCase{"O3 A #", {{kNote, 175, 932}, {kGap, 25, 0}}},
        QueueCase{"O3 A+8", {{kNote, 87, 932}, {kGap, 12, 0}}},
        QueueCase{"O3 D-", {{kNote, 175, 554}, {kGap, 25, 0}}},
        QueueCase{"A0", {{kNote, 175, 1760}, {kGap, 25, 0}}},
        QueueCase{"A64", {{kNote, 10, 1760}, {kGap, 1, 0}}},
        QueueCase{"A00004", {{kNote, 175, 1760}, {kGap, 25, 0}}},
        QueueCase{"A;B", {{kNote, 175, 1760}, {kGap, 25, 0}, {kNote, 175, 1976}, {kGap, 25, 0}}},
        QueueCase{"O0 C O6 B",
                  {{kNote, 175, 65}, {kGap, 25, 0}, {kNote, 175, 7902}, {kGap, 25, 0}}},
        QueueCase{"O2A O0<A O6>A",
                  {{kNote, 175, 440},
                   {kGap, 25, 0},
                   {kNote, 175, 110},
                   {kGap, 25, 0},
                   {kNote, 175, 7040},
                   {kGap, 25, 0}}},
        QueueCase{"O3 < A > > A",
                  {{kNote, 175, 440}, {kGap, 25, 0}, {kNote, 175, 1760}, {kGap, 25, 0}}},
        QueueCase{"O;A", {{kNote, 175, 110}, {kGap, 25, 0}}},
        QueueCase{"O+2 A", {{kNote, 175, 440}, {kGap, 25, 0}}},
        QueueCase{"N1 N84", {{kNote, 175, 65}, {kGap, 25, 0}, {kNote, 175, 7902}, {kGap, 25, 0}}},
        QueueCase{"N37;8", {{kNote, 87, 523}, {kGap, 12, 0}}},
        QueueCase{"N46.", {{kNote, 262, 880}, {kGap, 37, 0}}},
        QueueCase{"N0 N0;8", {{kNote, 200, 0}, {kNote, 100, 0}}},
        QueueCase{"P4. P0 P0.. P-0", {{kNote, 300, 0}}}, QueueCase{"T32 P1", {{kNote, 3000, 0}}},
        QueueCase{"L64 T32 A", {{kNote, 40, 1760}, {kGap, 5, 0}}},
        QueueCase{"T255 L64 A", {{kNote, 4, 1760}}},
        QueueCase{"T=\x02\x07\x00"s + "A", {{kNote, 140, 1760}, {kGap, 20, 0}}},
        QueueCase{"O=\x04\x08\x00"s + "A", {{kNote, 175, 440}, {kGap, 25, 0}}},
        QueueCase{"X\x03\x02\x01"s + "C",
                  {{kNote, 175, 440}, {kGap, 25, 0}, {kNote, 175, 262}, {kGap, 25, 0}}}));

TEST(TonePlayer, FiveLevelsOfNestingFitAndASixthIsOutOfMemory) {
  VirtualSound sound;
  PatternVariables variables;
  const std::string levels[] = {"X\x03\x02\x00"s, "X\x03\x03\x00"s, "X\x03\x04\x00"s,
                                "X\x03\x05\x00"s, "A"};
  for (std::uint16_t i = 0; i < 5; ++i) variables.setString(i + 1, levels[i]);
  const std::string loop = "X\x03\x09\x00"s;
  variables.setString(9, loop);
  TonePlayer player(sound.output, variables);
  expectQueues(player, sound, "X\x03\x01\x00"s, {{kNote, 175, 1760}, {kGap, 25, 0}});

  EXPECT_EQ(errorRaisedBy([&] { player.playPattern("X\x03\x09\x00"s); }), error::kOutOfMemory);
}

// What a pattern of two notes sounds from a quiet output on, to its stop, and whether the call
// waited (ran ticks) before it returned.
struct TwoNotes {
  bool waited;
  std::vector<Heard> heard;
};
TwoNotes playTwoNotes(VirtualSound& sound, std::string_view settings) {
  sound.player.playPattern(settings);
  EXPECT_TRUE(sound.speaker.events().empty()) << settings << ": settings alone start nothing";
  const std::uint64_t before = sound.speaker.ticksRun();
  sound.player.playPattern("A A");
  const bool waited = sound.speaker.ticksRun() != before;
  sound.speaker.runUntilStopped();
  TwoNotes result{waited, heard(sound.speaker)};
  sound.speaker.clearEvents();
  return result;
}

// Two bare notes show every setting: their pitch the octave, their parts the tempo, the note
// length and the articulation, and whether the call ran ticks before it returned the mode.
TEST(TonePlayer, SettingsCarryOverAndResetRestoresTheDefaults) {
  VirtualSound sound;
  // 96000 / (90 x 4) = 266 units: 232 sound and 33 rest; A of octave 4 is 1760 Hz.
  // A fifth digit is allowed at the very end.
  TwoNotes notes = playTwoNotes(sound, "T00090");
  EXPECT_TRUE(notes.waited);
  EXPECT_EQ(
      notes.heard,
      (std::vector<Heard>{{677, 348}, {kSilenceDivisor, 49}, {677, 348}, {kSilenceDivisor, 49}}));

  // 96000 / (45 x 24) = 88 units, staccato 66 and 22; A of octave 6 is 7040 Hz.
  notes = playTwoNotes(sound, "T45 L24 O6 MS MB");
  EXPECT_FALSE(notes.waited);
  EXPECT_EQ(notes.heard, (std::vector<Heard>{
                             {169, 99}, {kSilenceDivisor, 33}, {169, 99}, {kSilenceDivisor, 33}}));

  notes = playTwoNotes(sound, "ML MF");  // legato: no gap
  EXPECT_TRUE(notes.waited);
  EXPECT_EQ(notes.heard, (std::vector<Heard>{{169, 132}, {169, 132}}));

  sound.player.resetToneSettings();
  notes = playTwoNotes(sound, "");
  EXPECT_TRUE(notes.waited);
  EXPECT_EQ(
      notes.heard,
      (std::vector<Heard>{{677, 262}, {kSilenceDivisor, 37}, {677, 262}, {kSilenceDivisor, 37}}));
}

struct ErrorCase {
  std::string pattern;
  ErrorCode code;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.pattern); }

class BadPattern : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadPattern, RaisesItsError) {
  VirtualSound sound;
  PatternVariables variables;
  variables.setString(1, "A");
  variables.setNumber(2, 120);
  variables.setNumber(3, 40000);
  TonePlayer player(sound.output, variables);
  EXPECT_EQ(errorRaisedBy([&] { player.playPattern(GetParam().pattern); }), GetParam().code)
      << GetParam().pattern;
}

constexpr ErrorCode k5 = error::kIllegalFunctionCall;
constexpr ErrorCode k13 = error::kTypeMismatch;

INSTANTIATE_TEST_SUITE_P(
    TonePlayer, BadPattern,
    ::testing::Values(
        // Not a command.
        ErrorCase{",", k5}, ErrorCase{"A,B", k5}, ErrorCase{"#", k5}, ErrorCase{". A", k5},
        ErrorCase{"A;;", k5}, ErrorCase{"O#", k5}, ErrorCase{"\n", k5},
        ErrorCase{"\xC1", k5},  // top-bit bytes are not taken as their low seven bits
        // Forbidden accidentals.
        ErrorCase{"C-", k5}, ErrorCase{"B#", k5}, ErrorCase{"E+", k5}, ErrorCase{"F-", k5},
        // Missing arguments.
        ErrorCase{"P", k5}, ErrorCase{"PA", k5}, ErrorCase{"T", k5}, ErrorCase{"L A", k5},
        ErrorCase{"N", k5}, ErrorCase{"Oc", k5},
        // Out of range, whole values rather than their low 8 bits.
        ErrorCase{"L0", k5}, ErrorCase{"L65", k5}, ErrorCase{"T31", k5}, ErrorCase{"O7", k5},
        ErrorCase{"N85", k5}, ErrorCase{"P65", k5}, ErrorCase{"A65", k5}, ErrorCase{"N1;65", k5},
        ErrorCase{"T300", k5}, ErrorCase{"O-1", k5}, ErrorCase{"N37 8", k5},
        // Digits.
        ErrorCase{"T00120 A", k5}, ErrorCase{"A00004B", k5}, ErrorCase{"T000120", k5},
        // Articulation and mode.
        ErrorCase{"M", k5}, ErrorCase{"MX", k5}, ErrorCase{"M;", k5},
        // References.
        ErrorCase{"X\x03\x01"s, k5}, ErrorCase{"T=\x02"s, k5}, ErrorCase{"X\x09\x01\x00"s, k5},
        ErrorCase{"T=\xFF\x02\x00"s, k5},
        ErrorCase{"X\x03\x63\x00"s, k5},   // a handle nothing is registered under
        ErrorCase{"T=\x02\x03\x00"s, k5},  // a value beyond 16 bits
        ErrorCase{"X\x02\x02\x00"s, k13}, ErrorCase{"X\x03\x02\x00"s, k13},
        ErrorCase{"T=\x03\x01\x00"s, k13}, ErrorCase{"T=\x02\x01\x00"s, k13},
        ErrorCase{"X\x05\x01\x00"s, k13}));

TEST(TonePlayer, CommandsBeforeAnErrorHaveTakenEffect) {
  VirtualSound sound;
  EXPECT_EQ(errorRaisedBy([&] { sound.player.playPattern("O2 A L8 ,"); }),
            error::kIllegalFunctionCall);
  EXPECT_EQ(sound.output.waitingNotes(), 1);
  EXPECT_FALSE(sound.output.outputRunning());  // the start comes only after the whole pattern
  // The next pattern plays behind the queued A, in octave 2 (440 Hz) and with length 8.
  sound.player.playPattern("A");
  sound.speaker.runUntilStopped();
  EXPECT_EQ(
      heard(sound.speaker),
      (std::vector<Heard>{{2711, 262}, {kSilenceDivisor, 37}, {2711, 130}, {kSilenceDivisor, 18}}));
}

}  // namespace
}  // namespace keyclack::testing
