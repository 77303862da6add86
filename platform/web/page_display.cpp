/*
 * Keeps the screen as a grid of cells in memory and sends the page the rows that changed, as HTML.
 * Cell writes, scrolls and console bytes alter the grid and mark rows dirty; nothing reaches the
 * view until present(), which renders the dirty rows and then reports the cursor if it changed.
 * Rows and columns count from 1 in the calls and from 0 in the grid.
 */
#include "platform/web/page_display.h"

#include <algorithm>

#include "platform/common/pc_glyphs.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kConsoleAttribute = 0x07;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;

// The low four bits pick the f class, the next three the b class, and the top bit adds k: 0x9E
// gives "f14 b1 k".
void appendClasses(std::string& out, std::uint8_t attribute) {
  out += "<span class=\"f";
  out += std::to_string(attribute & 0x0F);
  out += " b";
  out += std::to_string((attribute >> 4) & 0x07);
  if (attribute & 0x80) out += " k";
  out += "\">";
}

void appendGlyph(std::string& out, std::uint8_t code) {
  switch (code) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
  }
  char utf8[4];
  out.append(utf8, encodeUtf8(cp437ToUnicode(code), utf8));
}

}  // namespace

void appendRowHtml(std::string& out, std::span<const ScreenCell> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // A span covers a run of cells with equal attributes, so a row of one attribute needs just
    // one.
    if (i == 0 || cells[i].attribute != cells[i - 1].attribute) {
      if (i > 0) out += "</span>";
      appendClasses(out, cells[i].attribute);
    }
    appendGlyph(out, cells[i].code);
  }
  if (!cells.empty()) out += "</span>";
}

// With all rows dirty, the first present() sends the whole screen.
PageDisplay::PageDisplay(PageView& view) : view_(view) { dirty_.fill(true); }

void PageDisplay::writeCells(int row, int column, std::span<const ScreenCell> cells) {
  Row& target = grid_[row - 1];
  // Cells past the right edge are dropped, not wrapped; column has to lie within the screen, or
  // the unsigned room left would wrap round.
  const auto count = std::min<std::size_t>(cells.size(), kScreenColumns - (column - 1));
  std::copy_n(cells.begin(), count, target.begin() + (column - 1));
  changed(row, row);
}

void PageDisplay::scrollUp(int firstRow, int lastRow, std::uint8_t fillAttribute) {
  // Runs downwards, so that each row is copied before it is overwritten; grid_[row] is the row
  // below, as the index counts from 0.
  for (int row = firstRow; row < lastRow; ++row) grid_[row - 1] = grid_[row];
  grid_[lastRow - 1].fill({' ', fillAttribute});
  changed(firstRow, lastRow);
}

void PageDisplay::blankRows(int firstRow, int lastRow, std::uint8_t attribute) {
  for (int row = firstRow; row <= lastRow; ++row) grid_[row - 1].fill({' ', attribute});
  changed(firstRow, lastRow);
}

void PageDisplay::moveCursor(int row, int column) {
  cursorRow_ = row;
  cursorColumn_ = column;
  wrapPending_ = false;
  cursorChanged_ = true;
}

void PageDisplay::setCursorLook(CursorLook look) {
  look_ = look;
  cursorChanged_ = true;
}

void PageDisplay::present() {
  for (int row = 1; row <= kScreenRows; ++row) {
    if (!dirty_[row - 1]) continue;
    dirty_[row - 1] = false;
    html_.clear();
    appendRowHtml(html_, grid_[row - 1]);
    view_.showRow(row, html_);
  }
  if (cursorChanged_) {
    cursorChanged_ = false;
    view_.showCursor(cursorRow_, cursorColumn_, look_);
  }
}

void PageDisplay::consoleByte(std::uint8_t byte) {
  const auto nextRow = [&] {
    if (cursorRow_ < kScreenRows) {
      ++cursorRow_;
    } else {
      scrollUp(1, kScreenRows, kConsoleAttribute);
    }
  };
  cursorChanged_ = true;
  if (byte == kCarriageReturn) {
    cursorColumn_ = 1;
    wrapPending_ = false;
    return;
  }
  if (byte == kLineFeed) {
    nextRow();
    wrapPending_ = false;
    return;
  }
  // A byte in the last column leaves the wrap pending until the next printed byte, so filling the
  // bottom row does not scroll by itself; a carriage return or line feed cancels it.
  if (wrapPending_) {
    cursorColumn_ = 1;
    nextRow();
    wrapPending_ = false;
  }
  grid_[cursorRow_ - 1][cursorColumn_ - 1] = {byte, kConsoleAttribute};
  changed(cursorRow_, cursorRow_);
  if (cursorColumn_ < kScreenColumns) {
    ++cursorColumn_;
  } else {
    wrapPending_ = true;
  }
}

const ScreenCell& PageDisplay::cell(int row, int column) const {
  return grid_[row - 1][column - 1];
}

void PageDisplay::changed(int firstRow, int lastRow) {
  for (int row = firstRow; row <= lastRow; ++row) dirty_[row - 1] = true;
}

}  // namespace keyclack
