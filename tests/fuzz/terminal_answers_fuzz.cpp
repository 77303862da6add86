// The reader of the terminal's answers under any bytes a terminal may send back.
//
// Input: the bytes themselves, as read.
//
// Beside the reader under test runs one fed the same bytes one at a time: where the reads
// end must not matter. The keys must be the input with bytes taken out, never added or
// reordered; input without an Esc is keys alone; a style is DECSCUSR's, and a colour the
// rgb: form and found in the input as it is sent back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/terminal/terminal_answers.h"
#include "tests/fuzz/fuzz_check.h"

namespace keyclack::fuzz {
namespace {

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

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack;
  using namespace keyclack::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  AnswerReader whole;
  whole.feed({data, size});
  AnswerReader split;
  for (std::size_t i = 0; i < size; ++i) split.feed({data + i, 1});
  FUZZ_REQUIRE(whole.complete() == split.complete(), "complete %d whole, %d a byte at a time",
               whole.complete(), split.complete());
  whole.finish();
  split.finish();

  const CursorAnswers& answers = whole.answers();
  FUZZ_REQUIRE(answers.style == split.answers().style && answers.colour == split.answers().colour &&
                   whole.keyBytes() == split.keyBytes(),
               "%s", "the answers or keys depend on where the reads end");
  FUZZ_REQUIRE(isSubsequence(whole.keyBytes(), input), "%zu key bytes not taken from the input",
               whole.keyBytes().size());
  if (input.find('\x1b') == std::string_view::npos) {
    FUZZ_REQUIRE(whole.keyBytes() == input && !answers.style && answers.colour.empty(), "%s",
                 "input without an Esc is not all keys");
  }
  if (answers.style) {
    FUZZ_REQUIRE(*answers.style >= 0 && *answers.style <= 99, "style %d", *answers.style);
  }
  if (!answers.colour.empty()) {
    FUZZ_REQUIRE(wellFormedColour(answers.colour) &&
                     input.find("12;" + answers.colour) != std::string_view::npos,
                 "colour %s", answers.colour.c_str());
  }
  return 0;
}
