// The 80x25 grid drawn on a terminal: the grid is the model, the terminal a view of it.
// Only cells that differ from the last frame sent are written, once per present().
//
// A window too small for the grid shows what fits at its top left, and a notice row naming
// the size needed and the window's own, so the user knows why part of the screen is
// missing. At 80x24 only row 25 is missing, which holds nothing but the key-label line: the
// notice appears there only while that row shows something.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/text_display.h"
#include "platform/terminal/glyph_set.h"
#include "platform/terminal/terminal_session.h"

namespace keyclack {

// Trainer thread only, like every TextDisplay.
class TerminalDisplay final : public TextDisplay, public ResizeListener {
 public:
  // Draws on `session`'s descriptor; nothing is written before the first present(), which
  // clears the terminal and draws the whole grid. Never switches to the alternate screen.
  // A monochrome terminal is sent no colours: cells on a background other than black (the
  // title look) show in reverse video, all others plain.
  TerminalDisplay(TerminalSession& session, GlyphSet glyphs,
                  ColourSupport colours = ColourSupport::PcColours);
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void writeCells(int row, int column, std::span<const ScreenCell> cells) override;
  void scrollUp(int firstRow, int lastRow, std::uint8_t fillAttribute) override;
  void blankRows(int firstRow, int lastRow, std::uint8_t attribute) override;
  void moveCursor(int row, int column) override;
  void setCursorLook(CursorLook look) override;
  CursorState startCursor() const override;
  void bell() override;
  void noteConsoleOutput() override { cursorKnown_ = false; }
  // Also redraws everything after the terminal changed size.
  void present() override;

  // The whole grid again, from the model: the session's listener for size changes, set where
  // the two are put together.
  void terminalResized() override;

 private:
  using Grid = std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows>;
  // What the terminal was sent: the grid's rows and the one below it, for the notice.
  static constexpr int kViewRows = kScreenRows + 1;
  using View = std::array<std::array<ScreenCell, kScreenColumns>, kViewRows>;
  enum class Shape : std::uint8_t { Unknown, Underline, Block };
  enum class Visibility : std::uint8_t { Unknown, Shown, Hidden };

  // The notice row, 0-based on the terminal, or -1 when the window holds the grid.
  struct Notice {
    int row = -1;
    std::array<ScreenCell, kScreenColumns> cells{};
  };

  void startFrame();
  void drawFrame();
  void placeNotice();
  const ScreenCell& shownCell(int row, int column) const;  // 0-based; the notice over the grid
  // What a cell's attribute is drawn as: itself, or on a monochrome terminal its look.
  std::uint8_t drawnAttribute(std::uint8_t attribute) const;
  bool drawChangedCells();                // whether any cell was written
  void placeCursor(int row, int column);  // 0-based terminal position
  std::size_t moveSequence(int row, int column, char* out) const;
  void setRendition(std::uint8_t attribute);
  void putGlyph(std::uint8_t code);
  void showLook();
  void put(std::string_view bytes);
  void putNumber(int value);
  void flush();

  TerminalSession& session_;
  GlyphSet glyphs_;
  ColourSupport colours_;
  Grid desired_{};  // with the attributes as drawn
  Notice notice_;
  View sent_{};
  std::array<std::array<bool, kScreenColumns>, kViewRows> sentKnown_{};
  bool started_ = false;
  TerminalSize size_{};
  // Where the terminal's cursor is, while known (only inside one present()).
  bool cursorKnown_ = false;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  // The attribute the terminal's SGR state draws with; -1 while unknown.
  int rendition_ = -1;
  int wantedRow_ = 1;
  int wantedColumn_ = 1;
  bool cursorMoved_ = true;
  CursorLook wantedLook_ = CursorLook::Underline;
  Shape shape_ = Shape::Unknown;
  Visibility visibility_ = Visibility::Unknown;
  // Small and fixed: a frame goes out in a few writes.
  std::array<char, 4096> buffer_{};
  std::size_t buffered_ = 0;
};

// No terminal at all: the program still runs from redirected input and reports on stdout.
class NullDisplay final : public TextDisplay {
 public:
  void writeCells(int, int, std::span<const ScreenCell>) override {}
  void scrollUp(int, int, std::uint8_t) override {}
  void blankRows(int, int, std::uint8_t) override {}
  void moveCursor(int, int) override {}
  void setCursorLook(CursorLook) override {}
  CursorState startCursor() const override { return {}; }
  void bell() override {}
  void present() override {}
};

}  // namespace keyclack
