#include "console/text.h"

#include <gtest/gtest.h>

#include "tests/unit/console/console_test_support.h"

namespace keyclack::testing {
namespace {

TEST(TextOperations, UpperCaseChangesOnlyAsciiSmallLetters) {
  EXPECT_EQ(upperCase("sos 73 de qovrin"), "SOS 73 DE QOVRIN");
  EXPECT_EQ(upperCase("az`{@[AZ"), "AZ`{@[AZ");
  const Text high = "\x80\xe1\xff\xa4";  // 128 and up, whatever they look like, pass unchanged
  EXPECT_EQ(upperCase(high), high);
  EXPECT_EQ(upperCase(""), "");
}

TEST(TextOperations, LeftAndRightParts) {
  struct Case {
    Text text;
    int n;
    Text left;
    Text right;
  };
  const Case cases[] = {
      {"HELLO", 0, "", ""},           {"HELLO", 2, "HE", "LO"}, {"HELLO", 5, "HELLO", "HELLO"},
      {"HELLO", 9, "HELLO", "HELLO"}, {"", 3, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftPart(c.text, c.n), c.left) << c.text << " " << c.n;
    EXPECT_EQ(rightPart(c.text, c.n), c.right) << c.text << " " << c.n;
  }
}

TEST(TextOperations, NegativeCountsAreIllegalFunctionCalls) {
  EXPECT_EQ(runTimeErrorOf([] { leftPart("ABC", -1); }), error::kIllegalFunctionCall);
  EXPECT_EQ(runTimeErrorOf([] { rightPart("ABC", -1); }), error::kIllegalFunctionCall);
  EXPECT_EQ(runTimeErrorOf([] { characterAt("ABC", -1); }), error::kIllegalFunctionCall);
  const ProgramStop stop = stopOf([] { leftPart("ABC", -5); });
  EXPECT_EQ(stop.location(), locationOf(RaisingStep::LeftPartCount));
}

TEST(TextOperations, CharacterAtCountsFromOne) {
  EXPECT_EQ(characterAt("SOS", 1), "S");
  EXPECT_EQ(characterAt("SOS", 2), "O");
  EXPECT_EQ(characterAt("SOS", 3), "S");
  EXPECT_EQ(characterAt("SOS", 0), "");
  EXPECT_EQ(characterAt("SOS", 4), "");
}

TEST(TextOperations, JoinStopsAtTheLongestText) {
  const Text half(16383, 'a');
  EXPECT_EQ(joinText("73 ", "DE"), "73 DE");
  EXPECT_EQ(textLength(joinText(half, Text(16384, 'b'))), 32767);
  EXPECT_EQ(runTimeErrorOf([&] { joinText(half, Text(16385, 'b')); }), error::kIllegalFunctionCall);
  EXPECT_EQ(textLength(""), 0);
}

}  // namespace
}  // namespace keyclack::testing
