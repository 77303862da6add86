/*
 * Checks that messageText turns an error code, made of a class and a number, into its exact text,
 * with line breaks and outer spaces counted. Codes come either from named constants or straight
 * from makeErrorCode, and a code without a text must still get an answer.
 */
#include "base/message_catalogue.h"

#include <gtest/gtest.h>

#include <string_view>

namespace keyclack {
namespace {

TEST(MessageCatalogue, LooksUpByClassAndNumber) {
  EXPECT_EQ(messageText(error::kIllegalFunctionCall), "Illegal function call");
  EXPECT_EQ(messageText(error::kInputPastEndOfFile), "Input past end of file");
  EXPECT_EQ(messageText(error::kBreak), "*Break*");
  EXPECT_EQ(messageText(error::kLocationIn), " in ");
  EXPECT_EQ(messageText(error::kRequiresNewerPlatform), "Requires DOS 2.10 or later");
}

// Nothing on this platform raises these, but the catalogue is the whole table of the
// system's fixed texts.
TEST(MessageCatalogue, HoldsTheTextsNothingHereRaises) {
  const struct {
    ErrorCode code;
    std::string_view text;
  } kTexts[] = {
      {makeErrorCode(0x10, 6), "Overflow"},
      {makeErrorCode(0x10, 11), "Division by zero"},
      {makeErrorCode(0x98, 3), "DOS memory-arena error"},
      {makeErrorCode(0x98, 4), "Far heap corrupt"},
      {makeErrorCode(0x9A, 2), "R6002\r\n- floating point not loaded\r\n"},
      {makeErrorCode(0x9A, 3), "R6003\r\n- integer divide by 0\r\n"},
      {makeErrorCode(0x9A, 255), "\r\nrun-time error "},
  };
  for (const auto& entry : kTexts) {
    EXPECT_EQ(messageText(entry.code), entry.text) << std::hex << entry.code;
  }
  // Class 0 gives the same text as class 0x10, number 11, in the table above.
  EXPECT_EQ(messageText(makeErrorCode(0, 11)), "Division by zero");
}

TEST(MessageCatalogue, ClassZeroMeansRunTimeErrors) {
  EXPECT_EQ(messageText(makeErrorCode(0, 5)), "Illegal function call");
  EXPECT_EQ(messageText(makeErrorCode(0, 62)), "Input past end of file");
}

TEST(MessageCatalogue, UnknownCodesAreUnprintable) {
  // A known class with an unlisted number, and number 0, must fall back too. Number 5 has a text
  // in class 0, so class 0x42 shows that the class is not ignored.
  for (ErrorCode code : {makeErrorCode(0x10, 1), makeErrorCode(0x80, 99), makeErrorCode(0x42, 5),
                         makeErrorCode(0, 0)}) {
    EXPECT_EQ(messageText(code), "Unprintable error") << std::hex << code;
  }
}

}  // namespace
}  // namespace keyclack
