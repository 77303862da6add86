// The grid as text in the page: rows as marked-up text, sent only when they changed; the
// console bytes of standard output on the same grid; the transcript of standard output.
#include "platform/web/page_display.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "console/text_screen.h"
#include "platform/web/page_services.h"
#include "program/startup.h"
#include "tests/fakes/fake_beep_gate.h"
#include "tests/fakes/fake_keyboard_lock.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fixed_clock.h"
#include "tests/fakes/scripted_keys.h"
#include "tests/fakes/virtual_speaker.h"

namespace keyclack {
namespace {

class RecordingView final : public PageView {
 public:
  void showRow(int row, std::string_view html) override {
    rows[row] = std::string(html);
    sent.push_back(row);
  }
  void showCursor(int row, int column, CursorLook look) override { cursor = {row, column, look}; }
  void ringBell() override { ++bells; }

  std::map<int, std::string> rows;
  std::vector<int> sent;
  CursorState cursor;
  int bells = 0;
};

class NoSleep final : public PageSleeper {
 public:
  void sleepMs(int) override {}
};

std::string htmlOf(std::initializer_list<ScreenCell> cells) {
  std::string out;
  appendRowHtml(out, std::vector<ScreenCell>(cells));
  return out;
}

TEST(RowHtml, RunsOfOneAttributeAreOneSpanWithGlyphsEscaped) {
  const std::string spaces(3, ' ');
  EXPECT_EQ(htmlOf({{'A', 0x07}, {'b', 0x07}}), "<span class=\"f7 b0\">Ab</span>");
  EXPECT_EQ(htmlOf({{'T', 0x70}, {' ', 0x07}}),
            "<span class=\"f0 b7\">T</span><span class=\"f7 b0\"> </span>");
  // Background from bits 4-6, bright foregrounds, the blink bit.
  EXPECT_EQ(htmlOf({{'x', 0x9E}}), "<span class=\"f14 b1 k\">x</span>");
  EXPECT_EQ(htmlOf({{'<', 0x07}, {'&', 0x07}, {'>', 0x07}}),
            "<span class=\"f7 b0\">&lt;&amp;&gt;</span>");
  // Every code is its code page 437 glyph, control codes included; 0 and 255 are blank.
  EXPECT_EQ(htmlOf({{1, 0x07}, {127, 0x07}, {219, 0x07}, {0, 0x07}, {255, 0x07}}),
            "<span class=\"f7 b0\">\u263A\u2302\u2588  </span>");
}

TEST(PageDisplay, SendsOnlyTheRowsThatChangedAndTheCursorAsItLooks) {
  RecordingView view;
  PageDisplay display(view);
  display.present();
  EXPECT_EQ(view.sent.size(), 25u);  // the blank page, once

  view.sent.clear();
  const std::array<ScreenCell, 2> cells{{{'O', 0x07}, {'K', 0x07}}};
  display.writeCells(3, 79, cells);
  display.moveCursor(3, 80);
  display.setCursorLook(CursorLook::HalfBlock);
  display.present();
  EXPECT_EQ(view.sent, std::vector<int>{3});
  EXPECT_TRUE(view.rows[3].ends_with("OK</span>")) << view.rows[3];
  EXPECT_EQ(view.cursor.row, 3);
  EXPECT_EQ(view.cursor.column, 80);
  EXPECT_EQ(view.cursor.look, CursorLook::HalfBlock);

  view.sent.clear();
  display.scrollUp(2, 24, 0x70);
  display.present();
  EXPECT_EQ(view.sent.size(), 23u);
  EXPECT_EQ(display.cell(2, 79), (ScreenCell{'O', 0x07}));
  EXPECT_EQ(display.cell(24, 1), (ScreenCell{' ', 0x70}));
  display.bell();
  EXPECT_EQ(view.bells, 1);
}

// What the trainer draws arrives on the page cell for cell.
TEST(PageDisplay, ShowsTheTextScreenAsDrawn) {
  RecordingView view;
  PageDisplay display(view);
  testing::FakeBeepGate gate;
  TextScreen screen(display, gate);
  screen.clearScreen();
  screen.setColors(0, 7);
  screen.placeCursor(2, 25);
  screen.printText(Text("Keyclack"));
  screen.setColors(7, 0);
  EXPECT_EQ(view.rows[2], "<span class=\"f7 b0\">" + std::string(24, ' ') +
                              "</span><span class=\"f0 b7\">Keyclack</span><span class=\"f7 b0\">" +
                              std::string(48, ' ') + "</span>");
  EXPECT_EQ(view.cursor.row, 2);
  EXPECT_EQ(view.cursor.column, 33);
}

// Standard output lands where the cursor stands, as on a console: "*Break*" after the
// typed text, line ends to the next row, a full row wrapping, the bottom row scrolling.
TEST(PageDisplay, ConsoleBytesAreWrittenAtTheCursorAndKeptAsATranscript) {
  RecordingView view;
  PageDisplay display(view);
  NoSleep sleeper;
  PageServices process(display, sleeper);
  const auto write = [&](std::string_view text) {
    for (const char c : text) EXPECT_TRUE(process.writeOutputByte(static_cast<std::uint8_t>(c)));
    display.present();
  };
  display.moveCursor(10, 14);
  write("*Break*\r\nHit");
  EXPECT_EQ(display.cell(10, 14).code, '*');
  EXPECT_EQ(display.cell(10, 20).code, '*');
  EXPECT_EQ(display.cell(11, 1).code, 'H');
  EXPECT_EQ(view.cursor.row, 11);
  EXPECT_EQ(view.cursor.column, 4);

  display.moveCursor(25, 79);
  write("ab\x01");
  // Past column 80 of the bottom row the screen scrolled up, and the glyph went below.
  EXPECT_EQ(display.cell(24, 79).code, 'a');
  EXPECT_EQ(display.cell(24, 80).code, 'b');
  EXPECT_EQ(display.cell(25, 1).code, 1);
  EXPECT_EQ(display.cell(25, 80).code, ' ');
  EXPECT_EQ(display.cell(10, 1).code, 'H');  // row 11 moved up with everything else
  EXPECT_EQ(process.transcriptText(), "*Break*\nHitab\u263A");
  EXPECT_TRUE(process.inputIsConsole());
  EXPECT_TRUE(process.outputIsConsole());
}

class NoStandardInput final : public ByteSource {
 public:
  int readByte() override { return -1; }
  bool byteWaiting() override { return false; }
};

struct EndingCase {
  const char* name;
  void (*trainer)(TrainerContext&);
  ProgramEnding::Kind kind;
  std::string message;
};

// The page tells how the program ended from what it wrote, whichever stop ended it.
TEST(PageServices, TheEndingIsReadOffWhatTheProgramWrote) {
  const std::vector<EndingCase> cases = {
      {"Exit", [](TrainerContext&) { endProgram(); }, ProgramEnding::Kind::Exit, ""},
      {"a break", [](TrainerContext&) { stopOnBreak(); }, ProgramEnding::Kind::Break, ""},
      {"a run-time error",
       [](TrainerContext&) {
         raiseRunTimeError(error::kInputPastEndOfFile, RaisingStep::InputRanOut);
       },
       ProgramEnding::Kind::Error, "Input past end of file"},
  };
  for (const EndingCase& c : cases) {
    RecordingView view;
    PageDisplay display(view);
    NoSleep sleeper;
    PageServices process(display, sleeper);
    testing::ScriptedKeys keys;
    keys.pause().type("x");  // for the pause after a break or an error
    testing::FakeKeyboardLock lock;
    NoStandardInput noInput;
    testing::VirtualSpeaker speaker;
    testing::FixedClock clock;
    testing::StepLog log;
    testing::FakeConsoleModes modes(log);
    PlatformParts parts{display, &keys, lock, noInput, speaker, speaker, clock, process, modes};
    startProgram(parts, c.trainer);
    const ProgramEnding ending = endingOf(process.transcriptText());
    EXPECT_EQ(ending.kind, c.kind) << c.name << ": " << process.transcriptText();
    EXPECT_EQ(ending.message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace keyclack
