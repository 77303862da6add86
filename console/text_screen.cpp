/*
 * Turns text, control codes and cursor commands into cell runs, scrolls and cursor moves on a
 * display. Public operations work between begin() and finish(): the private helpers in between
 * move the row and column and gather glyphs in one pending run, and finish() sends that run, moves
 * the visible cursor if needed and presents. Steps that scroll, blank, beep or draw the bottom row
 * flush the run first, so the display receives everything in the order it was printed.
 */
#include "console/text_screen.h"

#include <algorithm>

#include "base/errors.h"

namespace keyclack {
namespace {

constexpr int kWindowBottomRow = 24;
constexpr int kBottomRow = 25;
constexpr int kKeyLabelCount = 10;
constexpr int kKeyLabelWidth = 8;  // number, label field and one space

namespace control {
constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kHome = 11;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kCursorRight = 28;
constexpr std::uint8_t kCursorLeft = 29;
constexpr std::uint8_t kCursorUp = 30;
constexpr std::uint8_t kCursorDown = 31;
}  // namespace control

}  // namespace

TextScreen::TextScreen(TextDisplay& display, BeepGate& beepGate)
    : display_(display), beepGate_(beepGate) {
  const CursorState start = display_.startCursor();
  startLook_ = start.look;
  // The shown position is kept unclamped, so if clamping changes the row or column the first
  // finish() sees a difference and moves the real cursor.
  shownRow_ = start.row;
  shownColumn_ = start.column;
  shownLook_ = start.look;
  row_ = std::clamp(start.row, 1, kBottomRow);
  column_ = std::clamp(start.column, 1, kScreenColumns);
  if (row_ == kBottomRow) {
    // The bottom line never scrolls, so output must begin inside the window.
    row_ = kWindowBottomRow;
    startScrollPending_ = true;
  }
}

void TextScreen::clearScreen() {
  begin();
  clearAll();
  finish();
}

void TextScreen::setColors(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    raiseRunTimeError(error::kIllegalFunctionCall, RaisingStep::SetColorsRange);
  }
  // Runs before the new attribute is stored, so a scroll still pending from the start uses the old
  // colours.
  begin();
  foreground_ = foreground;
  background_ = background;
  // Foreground 20 on background 9 gives 1 * 16 + 4 + 0x80 = 0x94: backgrounds 8-15 fold onto 0-7,
  // and foregrounds from 16 up set bit 7.
  attribute_ = static_cast<std::uint8_t>((background % 8) * 16 + foreground % 16 +
                                         (foreground >= 16 ? 0x80 : 0));
  finish();
}

void TextScreen::placeCursor(int row, int column) {
  const int lastRow = keyLabels_ ? kWindowBottomRow : kBottomRow;
  if (row < 1 || row > lastRow || column < 1 || column > kScreenColumns) {
    raiseRunTimeError(error::kIllegalFunctionCall, RaisingStep::PlaceCursorRange);
  }
  begin();
  row_ = row;
  column_ = column;
  finish();
}

void TextScreen::printText(const Text& text) {
  begin();
  // At column 75 six characters still fit and a seventh forces a new line. Control characters
  // count towards the length. Text starting in column 1 is never moved, however long.
  if (column_ != 1 && text.size() > static_cast<std::size_t>(kPendingColumn - column_)) {
    newLine();
  }
  printCharacters(text);
  finish();
}

void TextScreen::printLine(const Text& text) {
  begin();
  if (column_ != 1 && text.size() > static_cast<std::size_t>(kPendingColumn - column_)) {
    newLine();
  }
  printCharacters(text);
  // After exactly 80 glyphs from column 1 the column is 81, so this moves down one row and leaves
  // no blank line.
  newLine();
  finish();
}

void TextScreen::writeText(const Text& text) {
  begin();
  printCharacters(text);
  finish();
}

void TextScreen::echoCharacter(std::uint8_t code) {
  begin();
  putGlyph(code);
  finish();
}

void TextScreen::echoText(const Text& codes) {
  begin();
  for (char c : codes) putGlyph(static_cast<std::uint8_t>(c));
  finish();
}

void TextScreen::cursorLeft() {
  begin();
  stepLeft();
  finish();
}

void TextScreen::cursorBack(int cells) {
  begin();
  for (int i = 0; i < cells; ++i) stepLeft();
  finish();
}

void TextScreen::endLine() {
  begin();
  newLine();
  finish();
}

void TextScreen::showCursor(CursorLook look) {
  begin();
  setLook(look);
  finish();
}

void TextScreen::hideCursor() {
  begin();
  setLook(CursorLook::Hidden);
  finish();
}

void TextScreen::toggleKeyLabels() {
  begin();
  keyLabels_ = !keyLabels_;
  drawBottomRow();
  finish();
}

void TextScreen::beep() {
  begin();
  beepNow();
  finish();
}

void TextScreen::followReportLineEnd() {
  begin();
  display_.noteConsoleOutput();
  column_ = 1;
  if (row_ < kBottomRow) ++row_;
  finish();
}

void TextScreen::followReportCharacter() {
  begin();
  display_.noteConsoleOutput();
  // From column 81 the byte lands in column 1 of the next row, leaving the cursor in column 2.
  if (column_ > kScreenColumns) {
    column_ = 1;
    if (row_ < kBottomRow) ++row_;
  }
  ++column_;
  finish();
}

void TextScreen::handBack() {
  begin();
  if (keyLabels_) {
    // Cleared first, because drawBottomRow() reads the flag to choose between labels and blanks.
    keyLabels_ = false;
    drawBottomRow();
  }
  setLook(startLook_);
  finish();
}

void TextScreen::begin() {
  if (started_) return;
  started_ = true;
  if (startScrollPending_) scrollWindow();
  setLook(CursorLook::Hidden);
}

void TextScreen::finish() {
  flushRun();
  const int shownColumn = std::min(column_, kScreenColumns);
  if (row_ != shownRow_ || shownColumn != shownColumn_) {
    display_.moveCursor(row_, shownColumn);
    shownRow_ = row_;
    shownColumn_ = shownColumn;
  }
  display_.present();
}

void TextScreen::flushRun() {
  if (run_.count == 0) return;
  display_.writeCells(
      run_.row, run_.column,
      std::span<const ScreenCell>(run_.cells.data(), static_cast<std::size_t>(run_.count)));
  run_.count = 0;
}

void TextScreen::putCharacter(std::uint8_t code) {
  switch (code) {
    case control::kBell:
      beepNow();
      break;
    case control::kTab:
      tabulate();
      break;
    case control::kLineFeed:
    case control::kCarriageReturn:
      newLine();
      break;
    case control::kHome:
      // The run needs no flush here: the next glyph does not adjoin it, so putGlyph() sends it.
      row_ = 1;
      column_ = 1;
      break;
    case control::kFormFeed:
      clearAll();
      break;
    case control::kCursorRight:
      cursorRightControl();
      break;
    case control::kCursorLeft:
      cursorLeftControl();
      break;
    case control::kCursorUp:
      if (row_ >= 2 && row_ <= kWindowBottomRow) --row_;
      break;
    case control::kCursorDown:
      // Stops at row 24, without scrolling or entering row 25.
      if (row_ <= kWindowBottomRow - 1) ++row_;
      break;
    default:
      putGlyph(code);
      break;
  }
}

void TextScreen::putGlyph(std::uint8_t code) {
  // The wrap is put off until a glyph needs it, so filling column 80 of row 24 does not scroll by
  // itself.
  if (column_ == kPendingColumn) newLine();
  const ScreenCell written{code, attribute_};
  // A run of 4 cells from column 10 goes on only at column 14 of the same row. Staying on one row
  // also keeps the count within the 80-cell array.
  if (run_.count > 0 && (run_.row != row_ || run_.column + run_.count != column_)) flushRun();
  if (run_.count == 0) {
    run_.row = row_;
    run_.column = column_;
  }
  run_.cells[static_cast<std::size_t>(run_.count++)] = written;
  ++column_;
}

void TextScreen::printCharacters(const Text& text) {
  for (char c : text) putCharacter(static_cast<std::uint8_t>(c));
}

void TextScreen::newLine() {
  column_ = 1;
  // A line ended on row 25 also scrolls the window and continues on row 24; row 25 is outside the
  // scroll.
  if (row_ >= kWindowBottomRow) {
    scrollWindow();
    row_ = kWindowBottomRow;
  } else {
    ++row_;
  }
}

void TextScreen::scrollWindow() {
  // Held glyphs must be on the display before it scrolls, or they would be written to their old
  // row afterwards.
  flushRun();
  display_.scrollUp(1, kWindowBottomRow, attribute_);
}

void TextScreen::clearAll() {
  flushRun();
  const int lastBlankRow = keyLabels_ ? kWindowBottomRow : kBottomRow;
  display_.blankRows(1, lastBlankRow, attribute_);
  if (keyLabels_) drawBottomRow();
  row_ = 1;
  column_ = 1;
}

void TextScreen::drawBottomRow() {
  flushRun();
  if (!keyLabels_) {
    display_.blankRows(kBottomRow, kBottomRow, attribute_);
    return;
  }
  Row bottom;
  bottom.fill(ScreenCell{' ', attribute_});
  for (int key = 1; key <= kKeyLabelCount; ++key) {
    // Key 10 starts at index 72, so its two digits stand in columns 73 and 74.
    const std::size_t at = static_cast<std::size_t>((key - 1) * kKeyLabelWidth);
    if (key < 10) {
      bottom[at].code = static_cast<std::uint8_t>('0' + key);
    } else {
      bottom[at].code = '1';
      bottom[at + 1].code = '0';
    }
  }
  display_.writeCells(kBottomRow, 1, bottom);
}

void TextScreen::beepNow() {
  // Glyphs printed before the bell are handed over before the wait, which can block.
  flushRun();
  beepGate_.waitUntilSilent();
  display_.bell();
}

void TextScreen::stepLeft() {
  // From the pending column 81 this goes back to column 80, the cell just written. Row 1, column 1
  // is the end stop.
  if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    --row_;
    column_ = kScreenColumns;
  }
}

void TextScreen::tabulate() {
  // One space is written even on a tab stop, so column 1 goes to 9. From column 73 the spaces end
  // at 81, leaving the wrap pending.
  putGlyph(' ');
  while ((column_ - 1) % kTabWidth != 0) putGlyph(' ');
}

// The pending column counts as column 80 for the cursor-moving codes.
void TextScreen::cursorRightControl() {
  const int column = std::min(column_, kScreenColumns);
  if (column < kScreenColumns) {
    column_ = column + 1;
  } else if (row_ <= kWindowBottomRow - 1) {
    ++row_;
    column_ = 1;
  } else {
    // On rows 24 and 25 a pending wrap is dropped, so the next glyph overwrites column 80.
    column_ = kScreenColumns;
  }
}

void TextScreen::cursorLeftControl() {
  if (column_ > 1) {
    --column_;
  } else if (row_ >= 2 && row_ <= kWindowBottomRow) {
    --row_;
    column_ = kScreenColumns;
  }
}

void TextScreen::setLook(CursorLook look) {
  if (look == shownLook_) return;
  display_.setCursorLook(look);
  shownLook_ = look;
}

}  // namespace keyclack
