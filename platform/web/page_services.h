// The process services of the page: the page is the console on both standard handles, and
// standard output is both the bytes on the screen, where a PC shows them, and a transcript
// the page shows when the program has ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/platform_services.h"
#include "platform/web/page_display.h"

namespace keyclack {

// How the program ended, in the words the page uses for it: the normal end (Exit), a break,
// or a run-time error with its message (the report's text, without where it happened).
struct ProgramEnding {
  enum class Kind { Exit, Break, Error };
  Kind kind = Kind::Exit;
  std::string message;
};

// Read off what the program wrote to standard output (UTF-8, one line feed a line end): a
// normal end writes nothing there, a break its "*Break*", an error its report.
ProgramEnding endingOf(std::string_view standardOutput);

// Sleeps in the page's own way (giving the browser its turn). Trainer thread only.
class PageSleeper {
 public:
  virtual ~PageSleeper() = default;
  virtual void sleepMs(int ms) = 0;
};

// Trainer thread only.
class PageServices final : public ProcessServices {
 public:
  // Long enough that a key still held from the stop is discarded, short enough not to feel slow.
  static constexpr int kShortWaitMs = 150;

  PageServices(PageDisplay& display, PageSleeper& sleeper);

  // The browser has no version to ask; any browser that runs the page is new enough.
  PlatformVersion platformVersion() override { return {2, 10}; }
  bool inputIsConsole() override { return true; }
  bool outputIsConsole() override { return true; }
  bool writeOutputByte(std::uint8_t byte) override;
  void takeOverDeviceErrors() override {}
  void restoreDeviceErrors() override {}
  void shortWait() override { sleeper_.sleepMs(kShortWaitMs); }

  // Every byte written to standard output, as UTF-8 text with one line feed a line end.
  std::string transcriptText() const;

 private:
  PageDisplay& display_;
  PageSleeper& sleeper_;
  std::string transcript_;  // the bytes as written, in code page 437
};

}  // namespace keyclack
