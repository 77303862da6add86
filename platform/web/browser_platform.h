// The page's interfaces realised on the browser, through the page's script (Module.page): its
// rows and cursor, its key queue, its audio and clock, and its sleeps, which give the browser
// its turn while the trainer waits (the program runs under Asyncify on the page's one thread).
// WebAssembly builds only.
#pragma once

#include <string_view>

#include "base/platform_services.h"
#include "console/standard_input_keys.h"
#include "platform/web/page_display.h"
#include "platform/web/page_keyboard.h"
#include "platform/web/page_services.h"
#include "platform/web/page_speaker.h"

namespace keyclack {

class BrowserView final : public PageView {
 public:
  void showRow(int row, std::string_view html) override;
  void showCursor(int row, int column, CursorLook look) override;
  void ringBell() override;
};

class BrowserKeyQueue final : public KeyQueue {
 public:
  int takeKey() override;
  void waitForKey() override;
  void clear() override;
};

class BrowserAudioLink final : public AudioLink {
 public:
  std::uint32_t rateHz() override;
  std::uint64_t framesNow() override;
  std::uint64_t marginFrames() override;
  void beginRun(std::uint64_t startFrame, std::uint64_t endFrame,
                std::span<const ToneSegment> segments) override;
  void extendRun(const ToneSegment& segment, std::uint64_t endFrame) override;
  void endRun() override;
  void sleepUntilFrame(std::uint64_t frame) override;
};

class BrowserSleeper final : public PageSleeper {
 public:
  void sleepMs(int ms) override;
};

// The browser's local time (Date), to whole hundredths.
class BrowserTimeOfDay final : public TimeSource {
 public:
  LocalTime now() override;
};

// The page has no redirected standard input: it is the console.
class NoStandardInput final : public ByteSource {
 public:
  int readByte() override { return -1; }
  bool byteWaiting() override { return false; }
};

// The page's modes need no taking over: the page is the trainer's alone.
class PageConsoleModes final : public ConsoleModes {
 public:
  void takeOver() override;
  void giveBack() override {}
};

// Tells the page that the program has ended, how, with its exit code and what it wrote to
// standard output.
void reportProgramEnd(int exitCode, std::string_view standardOutput);

}  // namespace keyclack
