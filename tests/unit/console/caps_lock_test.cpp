#include <gtest/gtest.h>

#include "console/key_source.h"

namespace keyclack {
namespace {

// Caps Lock swaps the case of the letter keys alone: not the other characters, not the
// extended keys whose scan codes fall on letter codes (Home is 0x47, "G"), not Alt-A.
TEST(CapsLock, SwapsTheCaseOfLetterKeysOnly) {
  struct Case {
    Key key;
    Key locked;
  };
  const Case cases[] = {
      {characterKey('a'), characterKey('A')},
      {characterKey('Z'), characterKey('z')},
      {characterKey('1'), characterKey('1')},
      {characterKey('@'), characterKey('@')},
      {characterKey('['), characterKey('[')},
      {characterKey(1), characterKey(1)},
      {characterKey(0x82), characterKey(0x82)},  // é
      {extendedKey(scan::kHome), extendedKey(scan::kHome)},
      {extendedKey(scan::kAltA), extendedKey(scan::kAltA)},
      {endOfInputKey(), endOfInputKey()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(applyCapsLock(c.key, true), c.locked) << int(c.key.kind) << " " << int(c.key.code);
    EXPECT_EQ(applyCapsLock(c.key, false), c.key) << int(c.key.kind) << " " << int(c.key.code);
  }
}

}  // namespace
}  // namespace keyclack
