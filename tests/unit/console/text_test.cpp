/*
 * Checks the text helpers at their edges: letters next to the ASCII ranges, positions outside a
 * text and the longest length a join may reach.
 */
#include "console/text.h"

#include <gtest/gtest.h>

#include "tests/unit/console/console_test_support.h"

namespace keyclack::testing {
namespace {

TEST(TextOperations, UpperCaseChangesOnlyAsciiSmallLetters) {
  EXPECT_EQ(upperCase("sos 73 de qovrin"), "SOS 73 DE QOVRIN");
  // These signs are the direct neighbours of a-z and A-Z, so a range that is one too wide would
  // change them.
  EXPECT_EQ(upperCase("az`{@[AZ"), "AZ`{@[AZ");
  const Text high = "\x80\xe1\xff\xa4";  // 128 and up, whatever they look like, pass unchanged
  EXPECT_EQ(upperCase(high), high);
  EXPECT_EQ(upperCase(""), "");
}

// Position 0 and positions past the end give the empty text; a negative one raises an error
// instead.
TEST(TextOperations, CharacterAtCountsFromOne) {
  struct Case {
    Text text;
    int i;
    Text character;
  };
  const Case cases[] = {
      {"SOS", 1, "S"}, {"SOS", 2, "O"}, {"SOS", 3, "S"},     {"SOS", 0, ""},
      {"SOS", 4, ""},  {"", 1, ""},     {"\xdb", 1, "\xdb"},
  };
  for (const Case& c : cases) EXPECT_EQ(characterAt(c.text, c.i), c.character) << c.i;
}

TEST(TextOperations, ANegativePositionIsAnIllegalFunctionCall) {
  const ProgramStop stop = stopOf([] { characterAt("ABC", -1); });
  EXPECT_EQ(stop.kind(), StopKind::RunTimeError);
  EXPECT_EQ(stop.code(), error::kIllegalFunctionCall);
  EXPECT_EQ(stop.location(), locationOf(RaisingStep::LeftPartCount));
}

TEST(TextOperations, JoinStopsAtTheLongestText) {
  const Text half(16383, 'a');
  EXPECT_EQ(joinText("73 ", "DE"), "73 DE");
  // 16383 + 16384 = 32767 is the longest text allowed; one character more is refused.
  EXPECT_EQ(textLength(joinText(half, Text(16384, 'b'))), 32767);
  EXPECT_EQ(runTimeErrorOf([&] { joinText(half, Text(16385, 'b')); }), error::kIllegalFunctionCall);
  EXPECT_EQ(textLength(""), 0);
}

}  // namespace
}  // namespace keyclack::testing
