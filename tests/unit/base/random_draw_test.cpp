/*
 * Pins the random sequence down to exact states: a 24-bit state is reseeded from the clock,
 * stepped once, and the resulting fraction is turned into a character number from 1 to 36. The
 * tests check these stages singly and then together through drawCharacterNumber, which changes the
 * state passed to it, so its results depend on the turns before.
 */
#include "base/random_draw.h"

#include <gtest/gtest.h>

#include "tests/fakes/fixed_clock.h"

namespace keyclack {
namespace {

using testing::FixedClock;

// The state that steps to `target`: (target - increment) * inverse(multiplier) mod 2^24.
std::uint32_t stateBefore(std::uint32_t target) {
  // Starting from 1 gives one correct bit for an odd multiplier, and each round doubles that: 2,
  // 4, 8, 16, 32 after five. Unsigned wrap-around is part of the arithmetic.
  std::uint32_t inverse = 1;  // Newton's iteration for the inverse of an odd number mod 2^32
  const std::uint32_t multiplier = 0xFD43FD;
  for (int i = 0; i < 5; ++i) inverse *= 2 - multiplier * inverse;
  return ((target - 0xC39EC3) * inverse) & 0xFFFFFF;
}

TEST(RandomDraw, FirstStepWithoutReseed) {
  RandomState random;
  EXPECT_EQ(random.state, 0x050000u);
  // 0x050000 steps to 0xB49EC3, which is 11837123, and the fraction is that over 2^24.
  EXPECT_FLOAT_EQ(nextRandom(random), 11837123.0f / 16777216.0f);
  EXPECT_EQ(random.state, 0xB49EC3u);
}

struct TurnCase {
  LocalTime time;
  float timeValue;
  std::uint32_t reseededState;  // before the step
  std::uint32_t steppedState;
  float number;
};

// Each case is the first turn after start-up: the low 8 bits of the state are still 0.
class FirstTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(FirstTurn, DrawsTheNumberOfItsClockReading) {
  const TurnCase& c = GetParam();
  FixedClock clock(c.time);
  EXPECT_EQ(timeOfDay(clock), c.timeValue);

  // Checks the reseed alone on a state of its own; the second state below goes through the whole
  // draw, so a failure shows which stage is off.
  RandomState reseeded;
  reseedRandom(reseeded, static_cast<double>(c.timeValue));
  EXPECT_EQ(reseeded.state, c.reseededState);

  RandomState random;
  EXPECT_EQ(drawCharacterNumber(random, clock), c.number);
  EXPECT_EQ(random.state, c.steppedState);
}

// At midnight the reseed leaves 0, so the step yields the bare increment 0xC39EC3. That is about
// 0.764 of 2^24; times 36 gives 27.5, hence number 28.
INSTANTIATE_TEST_SUITE_P(
    EdgeReadings, FirstTurn,
    ::testing::Values(TurnCase{{0, 0, 0, 0}, 0.0f, 0x000000, 0xC39EC3, 28},
                      TurnCase{{12, 0, 0, 0}, 43200.0f, 0x58E500, 0x8CEFC3, 20},
                      TurnCase{{12, 34, 56, 78}, 45296.78125f, 0x5EFF00, 0x62A1C3, 14},
                      TurnCase{{23, 59, 59, 99},
                               86399.9921875f,
                               0x570A00,
                               (0x570A00u * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFF,
                               15}));

TEST(RandomDraw, SameReadingInLaterTurnsDrawsOtherNumbers) {
  FixedClock clock({12, 0, 0, 0});
  RandomState random;
  const float expectedNumbers[] = {20, 17, 9};
  // After the first turn the low byte is C3, so the same reading reseeds to 58E5C3 instead of
  // 58E500 and the draws part.
  const std::uint32_t expectedStates[] = {0x8CEFC3, 0x77B97A, 0x3F5655};
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(drawCharacterNumber(random, clock), expectedNumbers[turn]) << "turn " << turn;
    EXPECT_EQ(random.state, expectedStates[turn]) << "turn " << turn;
  }
}

// 35/36 of 2^24 is 16311182.2, so 0xF8E38E (16311182) is the last state for 35 and 0xF8E38F the
// first for 36.
TEST(RandomDraw, ExtremeStatesMapToTheEndNumbers) {
  struct {
    std::uint32_t state;
    float value;
    float number;
  } const cases[] = {
      {0x000000, 0.0f, 1},
      {0xFFFFFF, 1.0f - 1.0f / 16777216.0f, 36},
      {0xF8E38F, 0xF8E38F / 16777216.0f, 36},
      {0xF8E38E, 0xF8E38E / 16777216.0f, 35},
  };
  for (const auto& c : cases) {
    RandomState random;
    random.state = stateBefore(c.state);
    const float u = nextRandom(random);
    ASSERT_EQ(random.state, c.state);
    EXPECT_EQ(u, c.value);
    EXPECT_LT(u, 1.0f);
    EXPECT_EQ(characterNumberOfDraw(u), c.number) << std::hex << c.state;
  }
}

TEST(RandomDraw, ReseedKeepsTheLowByteAndUsesOnlyTheTopBits) {
  RandomState random;
  random.state = 0x1234AB;
  reseedRandom(random, 1.0);  // 3FF0 0000 0000 0000
  EXPECT_EQ(random.state, 0x3FF0ABu);
  reseedRandom(random, 43200.0);  // 40E5 1800 ...: 40E5 ^ 1800
  EXPECT_EQ(random.state, 0x58E5ABu);
}

// 2^24 is 36 × 466033 + 28, so 28 numbers get one state more than the others. A float holds each
// 24-bit state exactly, so no rounding blurs the count.
TEST(RandomDraw, EveryNumberCoversItsShareOfTheStates) {
  int states[37] = {};
  for (std::uint32_t state = 0; state < (1u << 24); state += 1) {
    const float number = characterNumberOfDraw(static_cast<float>(state) / 16777216.0f);
    ASSERT_GE(number, 1.0f);
    ASSERT_LE(number, 36.0f);
    ++states[static_cast<int>(number)];
  }
  int larger = 0;
  for (int k = 1; k <= 36; ++k) {
    EXPECT_TRUE(states[k] == 466034 || states[k] == 466033) << k << ": " << states[k];
    larger += states[k] == 466034;
  }
  EXPECT_EQ(larger, 28);
}

TEST(RandomDraw, FloorRoundsTowardsMinusInfinity) {
  EXPECT_EQ(floorReal(35.99f), 35.0f);
  EXPECT_EQ(floorReal(-0.5f), -1.0f);
  EXPECT_EQ(floorReal(36.0f), 36.0f);
}

}  // namespace
}  // namespace keyclack
