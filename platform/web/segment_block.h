// A run's segments as they cross from the page's module to the worklet's: the ToneSegment
// records as they lie in the page's memory, copied byte for byte into the worklet's. Both
// modules are the same compiler's wasm32, so the records lie alike; these pin how.
#pragma once

#include <cstddef>

#include "sound/speaker_device.h"

namespace keyclack {

inline constexpr std::size_t kSegmentBytes = 24;
static_assert(sizeof(ToneSegment) == kSegmentBytes && offsetof(ToneSegment, firstTick) == 0 &&
                  offsetof(ToneSegment, lastTick) == 8 && offsetof(ToneSegment, divisor) == 16,
              "the segment block's records, as platform/web/page_contract.txt gives them");

}  // namespace keyclack
