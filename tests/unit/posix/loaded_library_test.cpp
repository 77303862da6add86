/*
 * Exercises run-time symbol lookup against the real C library, using strlen as the known name, and
 * checks both the bound pointer and complete().
 */
#include "platform/posix/loaded_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace keyclack {
namespace {

using Length = decltype(&std::strlen);

TEST(LoadedLibrary, BindsWhatTheLibraryHasAndCallsThrough) {
  LoadedLibrary library("libc.so.6");
  Length length = nullptr;
  library.bind(length, "strlen");
  // Must be fatal: the next line calls through this pointer.
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("keyclack"), 8u);
  EXPECT_TRUE(library.complete());
}

// A table with one name the library lacks is not usable, whatever was found before or after.
TEST(LoadedLibrary, OneMissingNameLeavesItIncomplete) {
  LoadedLibrary library("libc.so.6");
  Length length = nullptr;
  // Starts non-null so the check below proves a failed bind clears the pointer.
  Length missing = &std::strlen;
  Length after = nullptr;
  library.bind(length, "strlen");
  library.bind(missing, "keyclack_no_such_function");
  library.bind(after, "strlen");
  EXPECT_NE(length, nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(after, nullptr);
  EXPECT_FALSE(library.complete());
}

TEST(LoadedLibrary, AMissingLibraryBindsNothing) {
  LoadedLibrary library("libkeyclack-no-such-library.so.0");
  // Checked before any bind, so the failed load alone must make it incomplete.
  EXPECT_FALSE(library.complete());
  Length length = &std::strlen;
  library.bind(length, "strlen");
  EXPECT_EQ(length, nullptr);
  EXPECT_FALSE(library.complete());
}

}  // namespace
}  // namespace keyclack
