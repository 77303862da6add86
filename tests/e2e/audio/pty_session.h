// The real trainer binary in a pseudo-terminal, its output read back through a
// terminal emulator so that tests can wait for text on the screen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace keyclack::e2e {

// Every member is for the one test thread.
class PtySession {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  PtySession(const std::string& program, const std::vector<std::string>& environment);
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return pid_; }
  void type(const std::string& keys);
  // Reads output until the screen shows `text` (trailing blanks aside) somewhere; false at
  // the deadline.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout);
  // Reads output until the program ends; its exit code, or nothing at the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  std::string screenText();
  // Row 1 to 25, trailing blanks dropped.
  std::string row(int row);
  // Reads output until `condition` holds for the screen; false at the deadline.
  bool waitForScreen(const std::function<bool(PtySession&)>& condition,
                     std::chrono::milliseconds timeout);
  // Takes whatever output is waiting, without blocking longer than `timeout`.
  void pump(std::chrono::milliseconds timeout);

 private:
  bool readOnce(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  VTerm* terminal_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::optional<int> exitCode_;
};

}  // namespace keyclack::e2e
