#include "trainer/random_draw.h"

#include <cmath>
#include <cstring>

namespace keyclack {
namespace {
constexpr std::uint32_t kMultiplier = 0xFD43FD;
constexpr std::uint32_t kIncrement = 0xC39EC3;
constexpr std::uint32_t kStateMask = 0xFFFFFF;
constexpr float kStateScale = 16777216.0f;  // 2^24
constexpr double kCharacterCount = 36.0;

// Seconds since local midnight to whole hundredths, as the nearest single-precision value.
float timeOfDay(TimeSource& clock) {
  const LocalTime t = clock.now();
  const std::int32_t hundredths =
      ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths;
  // The quotient is rounded once, from double, to the nearest single-precision value.
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

double floorReal(double x) { return std::floor(x); }

// A draw value u in [0, 1) as a character number from 1 to 36.
float characterNumberOfDraw(float u) {
  // The product is formed exactly: in single precision it would round the states just
  // below each boundary up into the next number.
  return static_cast<float>(floorReal(static_cast<double>(u) * kCharacterCount) + 1.0);
}

// Bits 8-23 become the XOR of the seed's top two 16-bit words; bits 0-7 stay.
void reseedRandom(RandomState& random, double seed) {
  // The bit pattern by copy: every library of C++20 has memcpy, not all have bit_cast yet.
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof seed);
  std::memcpy(&bits, &seed, sizeof bits);
  const auto high = static_cast<std::uint32_t>(bits >> 48) & 0xFFFF;
  const auto middle = static_cast<std::uint32_t>(bits >> 32) & 0xFFFF;
  random.state = (((high ^ middle) << 8) | (random.state & 0xFF)) & kStateMask;
}

// Steps the state and returns it scaled into [0, 1).
float nextRandom(RandomState& random) {
  random.state = ((random.state & kStateMask) * kMultiplier + kIncrement) & kStateMask;
  return static_cast<float>(random.state) / kStateScale;
}

}  // namespace

float drawCharacterNumber(RandomState& random, TimeSource& clock) {
  const float t = timeOfDay(clock);
  reseedRandom(random, static_cast<double>(t));
  return characterNumberOfDraw(nextRandom(random));
}

}  // namespace keyclack
