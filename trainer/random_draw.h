// The drill's random draw: a 24-bit linear congruential generator reseeded from the time of
// day in every turn, and the character number it draws.
#pragma once

#include <cstdint>

#include "base/platform_services.h"

namespace keyclack {

constexpr std::uint32_t kRandomStartState = 0x050000;

struct RandomState {
  std::uint32_t state = kRandomStartState;  // 24 bits
};

// One turn's draw: the time of day to hundredths as a single-precision value; the reseed from
// it, which replaces bits 8-23 of the state with the XOR of its top two 16-bit words and keeps
// bits 0-7; a step of the generator; the new state scaled into [0, 1) as a character number
// from 1 to 36.
float drawCharacterNumber(RandomState& random, TimeSource& clock);

}  // namespace keyclack
