// A display for tests: an 80x25 grid of cells, the cursor, and counts of every call.
// Arguments outside the grid throw std::logic_error, so a screen that drives the display
// wrongly fails loudly. Single-threaded.
#pragma once

#include <array>
#include <string>

#include "console/text_display.h"

namespace keyclack::testing {

class FakeDisplay final : public TextDisplay {
 public:
  struct CallCounts {
    int writeCells = 0;
    int scrollUp = 0;
    int blankRows = 0;
    int moveCursor = 0;
    int setCursorLook = 0;
    int bell = 0;
    int present = 0;
  };

  // `start` is where the platform left the cursor, and how it looked.
  explicit FakeDisplay(CursorState start = {});

  void writeCells(int row, int column, std::span<const ScreenCell> cells) override;
  void scrollUp(int firstRow, int lastRow, std::uint8_t fillAttribute) override;
  void blankRows(int firstRow, int lastRow, std::uint8_t attribute) override;
  void moveCursor(int row, int column) override;
  void setCursorLook(CursorLook look) override;
  CursorState startCursor() const override { return start_; }
  void bell() override { ++calls_.bell; }
  void present() override { ++calls_.present; }

  // Row 1-25 as its character codes, trailing spaces removed.
  std::string rowText(int row) const;
  // Row 1-25 as its 80 attribute bytes.
  std::string rowAttributes(int row) const;
  const ScreenCell& cellAt(int row, int column) const;
  // Puts text on the screen as the platform might have left it (counts no call).
  void fillRow(int row, const std::string& text, std::uint8_t attribute = 0x07);

  const CursorState& cursor() const { return cursor_; }
  int bells() const { return calls_.bell; }
  const CallCounts& calls() const { return calls_; }
  void resetCalls() { calls_ = {}; }

 private:
  using Row = std::array<ScreenCell, kScreenColumns>;
  Row& rowAt(int row);

  std::array<Row, kScreenRows> grid_{};
  CursorState start_;
  CursorState cursor_;
  CallCounts calls_;
};

}  // namespace keyclack::testing
