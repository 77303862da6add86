// Shared pieces of the console tests: the fakes wired to a screen, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/errors.h"
#include "console/text_screen.h"
#include "tests/fakes/fake_beep_gate.h"
#include "tests/fakes/fake_display.h"

namespace keyclack::testing {

// The stop a call ended in; fails the test when it returned instead.
inline ProgramStop stopOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProgramStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "expected a program stop";
  return ProgramStop(StopKind::NormalEnd, 0, {});
}

inline ErrorCode runTimeErrorOf(const std::function<void()>& call) {
  const ProgramStop stop = stopOf(call);
  EXPECT_EQ(stop.kind(), StopKind::RunTimeError);
  return stop.code();
}

// A screen over a fake display, read through the display as the platform would show it.
// After each test the visible cursor must stand at the text cursor.
class ScreenTest : public ::testing::Test {
 protected:
  explicit ScreenTest(CursorState start = {}) : display(start), screen(display, gate) {}

  void TearDown() override {
    EXPECT_EQ(display.cursor().column, std::min(screen.cursorColumn(), kScreenColumns));
  }

  std::string rowText(int row) const { return display.rowText(row); }

  FakeDisplay display;
  FakeBeepGate gate;
  TextScreen screen;
};

}  // namespace keyclack::testing
