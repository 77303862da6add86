// The reader of the terminal's answers under any bytes a terminal may send back, at any times.
//
// Input: reads, each a delay in milliseconds since the previous read, a byte count and that
// many bytes (timed_reads.h).
//
// Beside the reader under test runs one fed the same reads a byte at a time: where the reads
// end must not matter. The keys must be the input with bytes taken out, never added or
// reordered, each at the time it was read; input without an Esc is keys alone; a form held
// ends exactly on its time; a style is DECSCUSR's, and a colour the rgb: form and found in
// the input as it is sent back. Once the reader is at rest, whatever came before, a whole
// answer is no keys.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal_answers.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/timed_reads.h"

namespace keyclack::fuzz {
namespace {

constexpr std::int64_t kStartMs = 1000;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "rgb:" and three groups of one to four hex digits.
bool wellFormedColour(std::string_view colour) {
  if (!colour.starts_with("rgb:")) return false;
  colour.remove_prefix(4);
  for (int group = 0; group < 3; ++group) {
    if (group > 0) {
      if (colour.empty() || colour[0] != '/') return false;
      colour.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < colour.size() && isHex(colour[digits])) ++digits;
    if (digits < 1 || digits > 4) return false;
    colour.remove_prefix(digits);
  }
  return colour.empty();
}

bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

std::vector<AnswerReader::KeyByte> drainKeys(AnswerReader& reader) {
  std::vector<AnswerReader::KeyByte> keys;
  while (reader.hasKeyByte()) keys.push_back(reader.takeKeyByte());
  return keys;
}

bool sameKeys(const std::vector<AnswerReader::KeyByte>& a,
              const std::vector<AnswerReader::KeyByte>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].byte != b[i].byte || a[i].atMs != b[i].atMs) return false;
  }
  return true;
}

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack;
  using namespace keyclack::fuzz;
  const std::vector<TimedRead> reads = timedReads({data, size}, kStartMs);
  AnswerReader whole;
  AnswerReader split;
  std::vector<AnswerReader::KeyByte> keys;
  std::vector<AnswerReader::KeyByte> splitKeys;
  std::string input;
  bool anyEsc = false;
  for (const TimedRead& read : reads) {
    whole.feed(read.bytes, read.nowMs);
    feedByteByByte(split, read);
    for (std::uint8_t byte : read.bytes) {
      input += static_cast<char>(byte);
      anyEsc = anyEsc || byte == 0x1B;
    }
    std::vector<AnswerReader::KeyByte> made = drainKeys(whole);
    for (const AnswerReader::KeyByte& key : made) {
      FUZZ_REQUIRE(key.atMs <= read.nowMs && (keys.empty() || key.atMs >= keys.back().atMs),
                   "a key byte read at %lld handed on at %lld", static_cast<long long>(key.atMs),
                   static_cast<long long>(read.nowMs));
    }
    keys.insert(keys.end(), made.begin(), made.end());
    const std::vector<AnswerReader::KeyByte> splitMade = drainKeys(split);
    splitKeys.insert(splitKeys.end(), splitMade.begin(), splitMade.end());
    requireExpiryOnTime(whole, read.nowMs, AnswerReader::kHoldMs, false,
                        [](AnswerReader& r) { return drainKeys(r).size(); });
  }
  const std::int64_t endMs =
      (reads.empty() ? kStartMs : reads.back().nowMs) + AnswerReader::kHoldMs;
  whole.expire(endMs);
  split.expire(endMs);
  FUZZ_REQUIRE(!whole.msUntilExpiry(endMs), "%s", "a form held past its time");
  const std::vector<AnswerReader::KeyByte> lastKeys = drainKeys(whole);
  keys.insert(keys.end(), lastKeys.begin(), lastKeys.end());
  const std::vector<AnswerReader::KeyByte> lastSplit = drainKeys(split);
  splitKeys.insert(splitKeys.end(), lastSplit.begin(), lastSplit.end());

  const TerminalAnswers& answers = whole.answers();
  FUZZ_REQUIRE(answers.style == split.answers().style && answers.colour == split.answers().colour &&
                   whole.attributesAnswered() == split.attributesAnswered() &&
                   sameKeys(keys, splitKeys),
               "%s", "the answers or keys depend on where the reads end");
  std::string keyText;
  for (const AnswerReader::KeyByte& key : keys) keyText += static_cast<char>(key.byte);
  FUZZ_REQUIRE(isSubsequence(keyText, input), "%zu key bytes not taken from the input",
               keyText.size());
  if (!anyEsc) {
    FUZZ_REQUIRE(keyText == input && !answers.style && answers.colour.empty(), "%s",
                 "input without an Esc is not all keys");
  }
  if (answers.style) {
    FUZZ_REQUIRE(*answers.style >= 0 && *answers.style <= 99, "style %d", *answers.style);
  }
  if (!answers.colour.empty()) {
    FUZZ_REQUIRE(
        wellFormedColour(answers.colour) && input.find("12;" + answers.colour) != std::string::npos,
        "colour %s", answers.colour.c_str());
  }

  // At rest, a whole answer is dropped, whatever came before.
  static constexpr std::string_view kAnswer = "\x1bP1$r3 q\x1b\\\x1b]12;rgb:aa/aa/aa\x07\x1b[?1;2c";
  const int attributes = whole.attributesAnswered();
  whole.feed({reinterpret_cast<const std::uint8_t*>(kAnswer.data()), kAnswer.size()}, endMs);
  FUZZ_REQUIRE(!whole.hasKeyByte() && !whole.msUntilExpiry(endMs) &&
                   whole.attributesAnswered() == attributes + 1 && whole.answers().style == 3 &&
                   whole.answers().colour == "rgb:aa/aa/aa",
               "%s", "a whole answer after the input was not read as one");
  return 0;
}
