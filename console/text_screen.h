// The 80x25 text screen: grid, text cursor, colours, the scrolling window (rows 1-24),
// the key-label line and the beep, drawn through a TextDisplay.
#pragma once

#include <array>
#include <cstdint>

#include "console/text.h"
#include "console/text_display.h"

namespace keyclack {

// Where the text cursor stands after a glyph in column 80: past the row, until the next glyph
// or line end takes it to the next row.
constexpr int kPendingColumn = kScreenColumns + 1;
// Tab stops: every eighth column on the screen, every eighth position in a typed line.
constexpr int kTabWidth = 8;

// Holds the beep back until the tone output has run dry and stopped.
class BeepGate {
 public:
  virtual ~BeepGate() = default;
  // Blocks until the speaker is free; called from the trainer thread only.
  virtual void waitUntilSilent() = 0;
};

// Trainer thread only. Every public operation ends with one display.present(); the visible
// cursor always stands at the text cursor (column 81 shows in column 80), hidden or not.
//
// The cells themselves are the display's: it keeps what it showed, scrolls and blanks it
// itself, and is never read back.
class TextScreen {
 public:
  // Reads the display's start cursor at once; nothing is drawn until the first operation.
  TextScreen(TextDisplay& display, BeepGate& beepGate);

  // The five operations the trainer draws with.
  void clearScreen();
  void setColors(int foreground, int background);  // fg 0-31, bg 0-15, else error 5
  void placeCursor(int row, int column);           // row 1-25 (24 with key labels), col 1-80
  void printText(const Text& text);
  void printLine(const Text& text);

  // For line input's prompt: the characters one by one, control characters acted on,
  // without the fit rule (a prompt reaching column 80 simply goes on in the next row).
  void writeText(const Text& text);

  // For line input's echo: a glyph at the cursor whatever its code.
  void echoCharacter(std::uint8_t code);
  // The same for a run of codes, shown in one step.
  void echoText(const Text& codes);
  void cursorLeft();           // one cell left, from column 1 to column 80 of the row above
  void cursorBack(int cells);  // cursorLeft `cells` times, shown in one step
  void endLine();
  void showCursor(CursorLook look);  // Underline or HalfBlock while a key is awaited
  void hideCursor();
  void toggleKeyLabels();
  void beep();

  // For the run-time reports written to standard output: after each line end they write,
  // the text cursor goes to column 1 of the next row to stay in step with the console.
  // On row 25 it stays there: the console scrolls its own screen, which the model does not
  // follow (nothing is drawn after a report but the hand-back).
  void followReportLineEnd();
  // Any other report byte: the console's cursor moved one cell on, wrapping after column 80.
  void followReportCharacter();
  // Termination: key-label line off (row 25 blanked), the visible cursor at the text
  // cursor with the look it had at start.
  void handBack();

  // The text cursor's column, 1-81 (kPendingColumn); the row is where the display shows it.
  int cursorColumn() const { return column_; }
  // The attribute the next glyph is drawn in.
  std::uint8_t attribute() const { return attribute_; }

 private:
  using Row = std::array<ScreenCell, kScreenColumns>;

  // Consecutive glyphs on one row, held back so that they reach the display as one run.
  struct PendingRun {
    int row = 0;
    int column = 0;
    int count = 0;
    Row cells{};
  };

  void begin();
  void finish();
  void flushRun();
  void putCharacter(std::uint8_t code);  // acts on the control characters
  void putGlyph(std::uint8_t code);
  void printCharacters(const Text& text);
  void newLine();
  void scrollWindow();
  void clearAll();
  void drawBottomRow();
  void beepNow();
  void stepLeft();
  void tabulate();
  void cursorRightControl();
  void cursorLeftControl();
  void setLook(CursorLook look);

  TextDisplay& display_;
  BeepGate& beepGate_;
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool keyLabels_ = false;
  bool started_ = false;
  bool startScrollPending_ = false;
  CursorLook startLook_ = CursorLook::Underline;
  // What the display shows now, so that only changes are sent.
  int shownRow_ = 1;
  int shownColumn_ = 1;
  CursorLook shownLook_ = CursorLook::Underline;
  PendingRun run_;
};

}  // namespace keyclack
