// The 80x25 text screen: grid, text cursor, colours, the scrolling window (rows 1-24),
// the key-label line and the beep, drawn through a TextDisplay.
#pragma once

#include <array>
#include <cstdint>

#include "console/text.h"
#include "console/text_display.h"

namespace keyclack {

// Holds the beep back until the tone output has run dry and stopped.
class BeepGate {
 public:
  virtual ~BeepGate() = default;
  virtual void waitUntilSilent() = 0;
};

// Trainer thread only.
class TextScreen {
 public:
  TextScreen(TextDisplay& display, BeepGate& beepGate);

  // The five operations the trainer draws with.
  void clearScreen();
  void setColors(int foreground, int background);  // fg 0-31, bg 0-15, else error 5
  void placeCursor(int row, int column);           // row 1-25 (24 with key labels), col 1-80
  void printText(const Text& text);
  void printLine(const Text& text);

  // For line input's echo: a glyph at the cursor whatever its code.
  void echoCharacter(std::uint8_t code);
  void cursorLeft();  // one cell left, from column 1 to column 80 of the row above
  void endLine();
  void showCursor(CursorLook look);  // Underline or HalfBlock while a key is awaited
  void hideCursor();
  void toggleKeyLabels();
  bool keyLabelsOn() const;
  void beep();

  // For the run-time reports written to standard output: after each line end they write,
  // the text cursor goes to column 1 of the next row to stay in step with the console.
  void followReportLineEnd();
  // Termination: key-label line off (row 25 blanked), the visible cursor at the text
  // cursor with the look it had at start.
  void handBack();

  int cursorRow() const;
  int cursorColumn() const;  // 1-81; 81 is the pending column past the last
  std::uint8_t attribute() const;
  const ScreenCell& cell(int row, int column) const;

 private:
  TextDisplay& display_;
  BeepGate& beepGate_;
  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> grid_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool keyLabels_ = false;
  bool startScrollPending_ = false;
  CursorLook startLook_ = CursorLook::Underline;
};

}  // namespace keyclack
