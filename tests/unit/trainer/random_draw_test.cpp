#include "trainer/random_draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/fakes/fixed_clock.h"

namespace keyclack {
namespace {

using testing::FixedClock;

// The states from the start state on, worked by hand.
TEST(RandomDraw, StepsFromTheStartState) {
  RandomState random;
  EXPECT_EQ(random.state, 0x050000u);
  EXPECT_FLOAT_EQ(nextRandom(random), 11837123.0f / 16777216.0f);
  const std::uint32_t expected[] = {0xB49EC3, 0x888E7A, 0x945B55, 0x4A20C4, 0x4D4C77, 0xC6555E};
  random = RandomState();
  for (std::uint32_t state : expected) {
    nextRandom(random);
    EXPECT_EQ(random.state, state);
  }
}

// The ends of the range, from the states before them.
TEST(RandomDraw, ValuesStayBelowOne) {
  struct {
    std::uint32_t before;
    std::uint32_t after;
    float value;
  } const cases[] = {
      {0xCDF641, 0x000000, 0.0f},
      {0xC4C4EC, 0xFFFFFF, 1.0f - 1.0f / 16777216.0f},
  };
  for (const auto& c : cases) {
    RandomState random{c.before};
    EXPECT_EQ(nextRandom(random), c.value) << std::hex << c.before;
    EXPECT_EQ(random.state, c.after);
  }
}

struct TurnCase {
  LocalTime time;
  float timeValue;              // the reading in seconds, as a single-precision value
  std::uint32_t reseededState;  // before the step
  std::uint32_t steppedState;
  float number;
};

// Each case is the first turn after start-up: the low 8 bits of the state are still 0. The
// reading is held in single precision: 12:34:56.78 as 45,296.78125.
class FirstTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(FirstTurn, DrawsTheNumberOfItsClockReading) {
  const TurnCase& c = GetParam();
  FixedClock clock(c.time);
  RandomState random;
  EXPECT_EQ(drawCharacterNumber(random, clock), c.number);
  EXPECT_EQ(random.state, c.steppedState);

  RandomState reseeded;
  reseedRandom(reseeded, static_cast<double>(c.timeValue));
  EXPECT_EQ(reseeded.state, c.reseededState);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeReadings, FirstTurn,
    ::testing::Values(TurnCase{{0, 0, 0, 0}, 0.0f, 0x000000, 0xC39EC3, 28},
                      TurnCase{{12, 0, 0, 0}, 43200.0f, 0x58E500, 0x8CEFC3, 20},
                      TurnCase{{12, 34, 56, 78}, 45296.78125f, 0x5EFF00, 0x62A1C3, 14},
                      TurnCase{{23, 59, 59, 99}, 86399.9921875f, 0x570A00, 0x6680C3, 15}));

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

TEST(RandomDraw, ReseedKeepsTheLowByteAndUsesOnlyTheTopBits) {
  RandomState random;
  random.state = 0x1234AB;
  reseedRandom(random, 1.0);  // 3FF0 0000 0000 0000
  EXPECT_EQ(random.state, 0x3FF0ABu);
  reseedRandom(random, 43200.0);  // 40E5 1800 ...: 40E5 ^ 1800
  EXPECT_EQ(random.state, 0x58E5ABu);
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
