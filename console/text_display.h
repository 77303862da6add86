// The display below the text screen: an 80x25 grid of cells with a visible cursor.
// Implementations: platform/terminal (a real terminal), platform/web (the page's rows), a null
// display, and test fakes.
#pragma once

#include <cstdint>
#include <span>

namespace keyclack {

struct ScreenCell {
  std::uint8_t code = ' ';        // code page 437 character, every code a glyph
  std::uint8_t attribute = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

enum class CursorLook : std::uint8_t { Hidden, Underline, HalfBlock };

// Rows 1-25 and columns 1-80, counted from the top left.
struct CursorState {
  int row = 1;
  int column = 1;
  CursorLook look = CursorLook::Underline;
};

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// Called from the trainer thread only. Writes may be buffered until present().
class TextDisplay {
 public:
  virtual ~TextDisplay() = default;

  // A run of cells on one row, starting at (row, column); never wraps.
  virtual void writeCells(int row, int column, std::span<const ScreenCell> cells) = 0;
  // Full-width rows first..last move up by one; row `last` becomes spaces in `fillAttribute`.
  virtual void scrollUp(int firstRow, int lastRow, std::uint8_t fillAttribute) = 0;
  // Full-width rows first..last become spaces in `attribute`.
  virtual void blankRows(int firstRow, int lastRow, std::uint8_t attribute) = 0;
  // The visible cursor (also where byte output to the console lands), column 1-80.
  virtual void moveCursor(int row, int column) = 0;
  virtual void setCursorLook(CursorLook look) = 0;
  // Where the cursor stood and how it looked when the program started.
  virtual CursorState startCursor() const = 0;
  virtual void bell() = 0;
  // Bytes went to the console behind the display's back (the run-time reports): the real
  // cursor has moved, and a moveCursor to where they left it follows.
  virtual void noteConsoleOutput() {}
  // End of one screen operation: make the changes visible.
  virtual void present() = 0;
};

}  // namespace keyclack
