// The input the terminal-input targets (the key decoder and its escape-sequence parser) share
// after their heads: reads, each a delay in milliseconds since the previous read, a byte count
// and that many bytes (fewer at the end of the input). And the rules on time that both hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tests/fuzz/fuzz_check.h"

namespace keyclack::fuzz {

struct TimedRead {
  std::int64_t nowMs;
  std::span<const std::uint8_t> bytes;
};

inline std::vector<TimedRead> timedReads(std::span<const std::uint8_t> input,
                                         std::int64_t startMs) {
  std::vector<TimedRead> reads;
  std::int64_t nowMs = startMs;
  std::size_t at = 0;
  while (at + 2 <= input.size()) {
    nowMs += input[at];
    const std::size_t count = std::min<std::size_t>(input[at + 1], input.size() - at - 2);
    reads.push_back({nowMs, input.subspan(at + 2, count)});
    at += 2 + count;
  }
  return reads;
}

// The same read a byte at a time; an empty one still tells the time.
template <class Reader>
void feedByteByByte(Reader& reader, const TimedRead& read) {
  if (read.bytes.empty()) reader.feed(read.bytes, read.nowMs);
  for (std::size_t i = 0; i < read.bytes.size(); ++i) {
    reader.feed(read.bytes.subspan(i, 1), read.nowMs);
  }
}

// After a read at nowMs, with what it made taken: a pending sequence ends exactly when
// msUntilExpiry says, not before, and (`atMostOne`) its ending makes one thing at most. A
// reader of stages that wait in turn (`stages`) may have a later one still waiting then, but
// nothing overdue. `drain` takes what a reader has made and says how many.
template <class Reader, class Drain>
void requireExpiryOnTime(const Reader& reader, std::int64_t nowMs, std::int64_t timeoutMs,
                         bool atMostOne, Drain drain, bool stages = false) {
  const std::optional<std::int64_t> left = reader.msUntilExpiry(nowMs);
  if (!left) return;
  FUZZ_REQUIRE(*left >= 1 && *left <= timeoutMs, "%lld ms until expiry right after a read",
               static_cast<long long>(*left));

  Reader early = reader;
  early.expire(nowMs + *left - 1);
  FUZZ_REQUIRE(early.msUntilExpiry(nowMs + *left - 1) == 1, "a sequence ended before its timeout");
  FUZZ_REQUIRE(drain(early) == 0, "an expire before the timeout made something");

  Reader onTime = reader;
  onTime.expire(nowMs + *left);
  const std::optional<std::int64_t> next = onTime.msUntilExpiry(nowMs + *left);
  FUZZ_REQUIRE(!next || (stages && *next > 0), "a sequence outlived its timeout");
  const std::size_t made = drain(onTime);
  FUZZ_REQUIRE(!atMostOne || made <= 1, "one expiry made %zu", made);
}

}  // namespace keyclack::fuzz
