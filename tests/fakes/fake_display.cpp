/*
 * Keeps an in-memory grid that the drawing calls edit at once, so a test can read back cells and
 * cursor right after each call. Rows and columns count from 1 in the calls and from 0 in the grid.
 * A call counts itself before its arguments are checked, so one that throws is still counted.
 */
#include "tests/fakes/fake_display.h"

#include <stdexcept>

namespace keyclack::testing {
namespace {

// An empty band (first above last) is refused too, so callers may index both ends.
void checkRows(int firstRow, int lastRow) {
  if (firstRow < 1 || lastRow > kScreenRows || firstRow > lastRow) {
    throw std::logic_error("fake display: bad row band");
  }
}

}  // namespace

FakeDisplay::FakeDisplay(CursorState start) : start_(start), cursor_(start) {}

void FakeDisplay::writeCells(int row, int column, std::span<const ScreenCell> cells) {
  ++calls_.writeCells;
  // One cell at column 80 gives 80 - 1 + 1 = 80 and fits; two give 81 and throw.
  if (column < 1 || column - 1 + static_cast<int>(cells.size()) > kScreenColumns) {
    throw std::logic_error("fake display: cells run past the row");
  }
  Row& target = rowAt(row);
  for (std::size_t i = 0; i < cells.size(); ++i) target[column - 1 + i] = cells[i];
}

void FakeDisplay::scrollUp(int firstRow, int lastRow, std::uint8_t fillAttribute) {
  ++calls_.scrollUp;
  checkRows(firstRow, lastRow);
  // Top-down order reads each row before overwriting it: for band 3 to 5, row 4 goes to 3, 5 to 4,
  // then 5 is blanked.
  for (int row = firstRow; row < lastRow; ++row) grid_[row - 1] = grid_[row];
  grid_[lastRow - 1].fill(ScreenCell{' ', fillAttribute});
}

void FakeDisplay::blankRows(int firstRow, int lastRow, std::uint8_t attribute) {
  ++calls_.blankRows;
  checkRows(firstRow, lastRow);
  for (int row = firstRow; row <= lastRow; ++row) grid_[row - 1].fill(ScreenCell{' ', attribute});
}

void FakeDisplay::moveCursor(int row, int column) {
  ++calls_.moveCursor;
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    throw std::logic_error("fake display: cursor off the grid");
  }
  cursor_.row = row;
  cursor_.column = column;
}

void FakeDisplay::setCursorLook(CursorLook look) {
  ++calls_.setCursorLook;
  cursor_.look = look;
}

std::string FakeDisplay::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    text.push_back(static_cast<char>(cellAt(row, column).code));
  }
  // For a row of spaces the search gives npos, and npos + 1 wraps to 0, so everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string FakeDisplay::rowAttributes(int row) const {
  std::string attributes;
  for (int column = 1; column <= kScreenColumns; ++column) {
    attributes.push_back(static_cast<char>(cellAt(row, column).attribute));
  }
  return attributes;
}

const ScreenCell& FakeDisplay::cellAt(int row, int column) const {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    throw std::logic_error("fake display: cell off the grid");
  }
  return grid_[row - 1][column - 1];
}

// Text past the last column is dropped without a throw, and cells beyond a short text keep their
// contents.
void FakeDisplay::fillRow(int row, const std::string& text, std::uint8_t attribute) {
  Row& target = rowAt(row);
  for (std::size_t i = 0; i < text.size() && i < target.size(); ++i) {
    target[i] = ScreenCell{static_cast<std::uint8_t>(text[i]), attribute};
  }
}

FakeDisplay::Row& FakeDisplay::rowAt(int row) {
  if (row < 1 || row > kScreenRows) throw std::logic_error("fake display: row off the grid");
  return grid_[row - 1];
}

}  // namespace keyclack::testing
