#include "trainer/random_draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/fakes/fixed_clock.h"

namespace keyclack {
namespace {

using testing::FixedClock;

struct TurnCase {
  LocalTime time;
  std::uint32_t stateBefore;
  std::uint32_t steppedState;
  float number;
};

// Worked by hand. A turn reseeds bits 8-23 from the reading held in single precision (12:34:56.78
// as 45,296.78125, reseed word 5EFF) and keeps the low byte, which the first turn after start-up
// finds at 0; then it steps.
class Turn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(Turn, DrawsTheNumberOfItsClockReadingAndLowByte) {
  const TurnCase& c = GetParam();
  FixedClock clock(c.time);
  RandomState random{c.stateBefore};
  EXPECT_EQ(drawCharacterNumber(random, clock), c.number);
  EXPECT_EQ(random.state, c.steppedState);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, Turn,
    ::testing::Values(TurnCase{{0, 0, 0, 0}, kRandomStartState, 0xC39EC3, 28},
                      TurnCase{{12, 0, 0, 0}, kRandomStartState, 0x8CEFC3, 20},
                      TurnCase{{12, 34, 56, 78}, kRandomStartState, 0x62A1C3, 14},
                      TurnCase{{23, 59, 59, 99}, kRandomStartState, 0x6680C3, 15},
                      // Only the low byte of the state before survives: 58E5AB, then the step.
                      TurnCase{{12, 0, 0, 0}, 0x1234AB, 0xB959C2, 27},
                      TurnCase{{0, 0, 1, 0}, 0xFFFFAB, 0xF038C2, 34}));

TEST(RandomDraw, SameReadingInLaterTurnsDrawsOtherNumbers) {
  FixedClock clock({12, 0, 0, 0});
  RandomState random;
  const float expectedNumbers[] = {20, 17, 9};
  const std::uint32_t expectedStates[] = {0x8CEFC3, 0x77B97A, 0x3F5655};
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(drawCharacterNumber(random, clock), expectedNumbers[turn]) << "turn " << turn;
    EXPECT_EQ(random.state, expectedStates[turn]) << "turn " << turn;
  }
}

// Every state a draw can step to, reached through the draw itself: at one reading, 256 turns
// in a row take the low byte through all its values, and the readings from 09:06:08 to
// 18:12:16 give every reseed word. Number k must be drawn for the states from
// ceil((k - 1) * 2^24 / 36) to ceil(k * 2^24 / 36) - 1, which is the state times 36 shifted
// right by 24, plus 1: 28 numbers cover 466,034 states, the other 8 cover 466,033.
TEST(RandomDraw, EveryStateDrawsTheNumberOfItsShare) {
  std::vector<bool> wordSeen(std::size_t{1} << 24);  // by the state its first turn steps to
  std::vector<int> statesOf(37);
  int reached = 0;
  FixedClock clock;
  for (int hundredths = 3'276'800; hundredths < 6'553'600; ++hundredths) {
    const int seconds = hundredths / 100;
    clock.set({seconds / 3600, seconds / 60 % 60, seconds % 60, hundredths % 100});
    RandomState random{0};
    for (int turn = 0; turn < 256; ++turn) {
      const float number = drawCharacterNumber(random, clock);
      if (turn == 0) {
        if (wordSeen[random.state]) break;
        wordSeen[random.state] = true;
      }
      const auto share = static_cast<float>((std::uint64_t{random.state} * 36 >> 24) + 1);
      ASSERT_EQ(number, share) << std::hex << random.state;
      ++statesOf[static_cast<std::size_t>(number)];
      ++reached;
    }
  }
  EXPECT_EQ(reached, 1 << 24);
  int larger = 0;
  for (int k = 1; k <= 36; ++k) {
    EXPECT_TRUE(statesOf[k] == 466034 || statesOf[k] == 466033) << k << ": " << statesOf[k];
    larger += statesOf[k] == 466034;
  }
  EXPECT_EQ(larger, 28);
}

}  // namespace
}  // namespace keyclack
