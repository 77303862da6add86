// The input the terminal-input targets (the key decoder and its escape-sequence parser) share
// after their heads: reads, each a delay in milliseconds since the previous read, a byte count
// and that many bytes (fewer at the end of the input). And the rules on time that both hold,
// and the loop that feeds both their reads and checks those rules.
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

// What a reader made of the reads, fed whole, and the time at which it was found at rest.
template <class Item>
struct ReadsMade {
  std::vector<Item> items;
  std::int64_t restMs;
};

// How a reader keeps time, for requireExpiryOnTime: a form pending after a read ends within
// `longestWaitMs`, its ending makes one thing at most (`atMostOne`), and later `stages` may be
// left waiting.
struct TimeRules {
  std::int64_t longestWaitMs;
  bool atMostOne;
  bool stages = false;
};

// The loop the terminal-input targets share. Each read goes to `reader` whole and to
// `byteByByte` a byte at a time; `checkRead(read, rules)` then checks what its target checks
// of each read, and may loosen the rules for it and after it. What each reader made is taken
// by `take(reader, items)`; after each read the rules on time hold for `reader`, and it has
// made no more things than the bytes it was fed. Once the longest wait has passed after the
// last read, both readers are at rest and have made the same.
template <class Item, class Reader, class Take, class CheckRead>
ReadsMade<Item> readWholeAndByteByByte(Reader& reader, Reader& byteByByte,
                                       std::span<const std::uint8_t> input, std::int64_t startMs,
                                       TimeRules rules, Take take, CheckRead checkRead) {
  const auto drain = [&take](Reader& drained) {
    std::vector<Item> made;
    take(drained, made);
    return made.size();
  };
  ReadsMade<Item> whole{{}, startMs};
  std::vector<Item> split;
  std::size_t bytesFed = 0;
  for (const TimedRead& read : timedReads(input, startMs)) {
    whole.restMs = read.nowMs;
    reader.feed(read.bytes, read.nowMs);
    feedByteByByte(byteByByte, read);
    bytesFed += read.bytes.size();
    checkRead(read, rules);
    take(reader, whole.items);
    requireExpiryOnTime(reader, read.nowMs, rules.longestWaitMs, rules.atMostOne, drain,
                        rules.stages);
    take(byteByByte, split);
    FUZZ_REQUIRE(whole.items.size() <= bytesFed, "%zu things made of %zu bytes", whole.items.size(),
                 bytesFed);
  }
  whole.restMs += rules.longestWaitMs;
  for (Reader* each : {&reader, &byteByByte}) {
    each->expire(whole.restMs);
    FUZZ_REQUIRE(!each->msUntilExpiry(whole.restMs), "%s",
                 "a form still pending after the longest wait");
  }
  take(reader, whole.items);
  take(byteByByte, split);
  FUZZ_REQUIRE(whole.items.size() <= bytesFed, "%zu things made of %zu bytes", whole.items.size(),
               bytesFed);
  FUZZ_REQUIRE(split == whole.items, "reads split byte by byte made otherwise (%zu, %zu things)",
               split.size(), whole.items.size());
  return whole;
}

}  // namespace keyclack::fuzz
