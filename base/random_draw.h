// The drill's random draw: a 24-bit linear congruential generator reseeded from the
// time of day in every turn.
#pragma once

#include <cstdint>

#include "base/platform_services.h"

namespace keyclack {

constexpr std::uint32_t kRandomStartState = 0x050000;

// Seconds since local midnight to whole hundredths, as the nearest single-precision value.
float timeOfDay(TimeSource& clock);
double floorReal(double x);

class RandomState {
 public:
  // Replaces bits 8-23 with the XOR of the seed's top two 16-bit words; bits 0-7 stay.
  void reseedRandom(double seed);
  // Steps the state and returns it scaled into [0, 1).
  float nextRandom();
  std::uint32_t state() const { return state_; }
  void setState(std::uint32_t state) { state_ = state & 0xFFFFFF; }

 private:
  std::uint32_t state_ = kRandomStartState;
};

// A draw value u in [0, 1) as a character number from 1 to 36.
float characterNumberOfDraw(float u);
// One turn's draw: time of day, reseed, step; a character number from 1 to 36.
float drawCharacterNumber(RandomState& random, TimeSource& clock);

}  // namespace keyclack
