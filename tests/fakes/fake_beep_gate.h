// A beep gate for tests: counts the waits and runs an optional hook inside each, so a test
// can see what had happened (or not yet) when the beep waited. Single-threaded.
#pragma once

#include <functional>

#include "console/text_screen.h"

namespace keyclack::testing {

class FakeBeepGate final : public BeepGate {
 public:
  void waitUntilSilent() override {
    ++waits;
    if (onWait) onWait();
  }

  int waits = 0;
  std::function<void()> onWait;
};

}  // namespace keyclack::testing
