// Small helpers shared by the sound tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/fakes/virtual_speaker.h"

namespace keyclack::testing {

constexpr std::uint16_t kDivisorOf880Hz = 1355;

// What the speaker heard, as (divisor, length) pairs from the first segment on.
struct Heard {
  std::uint16_t divisor;
  std::uint64_t lengthTicks;
  bool operator==(const Heard&) const = default;
};

inline void PrintTo(const Heard& h, std::ostream* os) {
  *os << "{" << h.divisor << ", " << h.lengthTicks << "}";
}

inline std::vector<Heard> heard(const VirtualSpeaker& speaker) {
  std::vector<Heard> result;
  for (const auto& s : speaker.segments()) result.push_back({s.divisor, s.lengthTicks});
  return result;
}

// The exact sample of tick k's edge, worked out independently of the code under test in
// 128 bits.
inline std::uint64_t exactEdgeSample(std::uint64_t tick, std::uint32_t rateHz) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(tick) * 2048u * rateHz;
  return static_cast<std::uint64_t>((2 * scaled + 1193182u) / (2u * 1193182u));
}

// The run-time error a call raised, or 0 when it raised none.
inline ErrorCode errorRaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.kind(), StopKind::RunTimeError);
    return stop.code();
  }
  return 0;
}

}  // namespace keyclack::testing
