// The 80x25 grid as text in the page: the cells kept here, each changed row handed to the
// page as one line of marked-up text (glyph and colour classes), the cursor beside it.
// Also the console that standard output's bytes land on, as they do on a PC's screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/text_display.h"

namespace keyclack {

// What the page shows. Trainer thread only (the page's one thread).
class PageView {
 public:
  virtual ~PageView() = default;
  // Row 1-25 as HTML: runs of cells in spans classed by colour ("f7 b0", "k" blinking).
  virtual void showRow(int row, std::string_view html) = 0;
  virtual void showCursor(int row, int column, CursorLook look) = 0;
  virtual void ringBell() = 0;
};

// Appends one row of cells as the page shows it: spans of equal attribute, each glyph the
// Unicode character of its code page 437 code, with &, < and > escaped.
void appendRowHtml(std::string& out, std::span<const ScreenCell> cells);

// Trainer thread only.
class PageDisplay final : public TextDisplay {
 public:
  explicit PageDisplay(PageView& view);

  void writeCells(int row, int column, std::span<const ScreenCell> cells) override;
  void scrollUp(int firstRow, int lastRow, std::uint8_t fillAttribute) override;
  void blankRows(int firstRow, int lastRow, std::uint8_t attribute) override;
  void moveCursor(int row, int column) override;
  void setCursorLook(CursorLook look) override;
  // The page starts blank, with the cursor at the top left.
  CursorState startCursor() const override { return {1, 1, CursorLook::Underline}; }
  void bell() override { view_.ringBell(); }
  void present() override;

  // A byte of standard output, written where the cursor stands as a console writes it:
  // carriage return and line feed move, every other code is its glyph, and the last row
  // scrolls the whole screen.
  void consoleByte(std::uint8_t byte);

  const ScreenCell& cell(int row, int column) const;

 private:
  using Row = std::array<ScreenCell, kScreenColumns>;

  void changed(int firstRow, int lastRow);

  PageView& view_;
  std::array<Row, kScreenRows> grid_{};
  std::array<bool, kScreenRows> dirty_{};
  bool cursorChanged_ = true;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  // A console byte filled column 80: the next one goes to the start of the row below.
  bool wrapPending_ = false;
  CursorLook look_ = CursorLook::Hidden;
  std::string html_;  // reused for every row, so drawing does not allocate once warm
};

}  // namespace keyclack
