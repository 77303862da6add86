// The real trainer binary in a pseudo-terminal, as the audio tests drive it: the
// terminal harness's screen, with waits phrased for the prompts these tests look for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/terminal/pty_screen.h"

namespace keyclack::e2e {

// Every member is for the one test thread.
class PtySession {
 public:
  static constexpr int kRows = 25;

  // `environment` entries replace the harness's clean ones of the same name.
  PtySession(const std::string& program, const std::vector<std::string>& environment);

  pid_t pid() const { return screen_.pid(); }
  void type(const std::string& keys) { screen_.send(keys); }
  // Reads output until the screen shows `text` (trailing blanks aside) somewhere; false at
  // the deadline.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout);
  // Reads output until the program ends; its exit code, or nothing at the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  std::string screenText() const;
  // Row 1 to 25, trailing blanks dropped.
  std::string row(int row) const { return screen_.row(row); }
  // Reads output until `condition` holds for the screen; false at the deadline.
  bool waitForScreen(const std::function<bool(PtySession&)>& condition,
                     std::chrono::milliseconds timeout);
  // Takes the output that comes within `timeout`.
  void pump(std::chrono::milliseconds timeout);

 private:
  PtyScreen screen_;
};

}  // namespace keyclack::e2e
