// A keyboard lock that only remembers what it was told.
#pragma once

#include "console/key_source.h"

namespace keyclack::testing {

class FakeKeyboardLock final : public KeyboardLock {
 public:
  void setCapsLock(bool on) override { capsLock = on; }
  bool capsLock = false;
};

}  // namespace keyclack::testing
