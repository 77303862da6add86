/*
 * Checks that error codes map to their message texts, with one shared text for codes the catalogue
 * does not hold.
 */
#include "base/message_catalogue.h"

#include <gtest/gtest.h>

namespace keyclack {
namespace {

TEST(MessageCatalogue, LooksUpByClassAndNumber) {
  EXPECT_EQ(messageText(error::kIllegalFunctionCall), "Illegal function call");
  EXPECT_EQ(messageText(error::kInputPastEndOfFile), "Input past end of file");
  EXPECT_EQ(messageText(error::kBreak), "*Break*");
  EXPECT_EQ(messageText(error::kLocationIn), " in ");
  EXPECT_EQ(messageText(error::kRequiresNewerPlatform), "Requires DOS 2.10 or later");
}

// A code built with class 0 and number 5 gives the same text as the named constant.
TEST(MessageCatalogue, ClassZeroMeansRunTimeErrors) {
  EXPECT_EQ(messageText(makeErrorCode(0, 5)), "Illegal function call");
  EXPECT_EQ(messageText(makeErrorCode(0, 62)), "Input past end of file");
}

// Number 0 in class 0 is unknown too, despite the class 0 rule.
TEST(MessageCatalogue, UnknownCodesAreUnprintable) {
  for (ErrorCode code : {makeErrorCode(0x10, 1), makeErrorCode(0x80, 99), makeErrorCode(0x42, 5),
                         makeErrorCode(0, 0)}) {
    EXPECT_EQ(messageText(code), "Unprintable error") << std::hex << code;
  }
}

}  // namespace
}  // namespace keyclack
