/*
 * Drives a TextScreen over a fake display and gate, then checks both what reached the cells and
 * where the cursor ended. Two positions matter: cursorColumn() is the text column, which becomes
 * 81 while a full row waits for its next character, whereas display.cursor() is the visible one
 * and stays at 80. Rows 1 to 24 form the scrolling window; row 25 stands apart and can carry the
 * key labels. Most tests begin with clearScreen or placeCursor, because results depend on the
 * cursor and colours left by earlier calls.
 */
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include "tests/unit/console/console_test_support.h"

namespace keyclack::testing {
namespace {

// What setColors(0, 7) yields: background 7 in the high half, foreground 0 in the low half.
constexpr std::uint8_t kTitleAttribute = 0x70;

// A count of 0 gives the empty text; a negative count would turn into a huge size in the cast.
Text repeated(int count, char c) { return Text(static_cast<std::size_t>(count), c); }

// Rows 1-24 numbered, so that a scroll shows which rows moved.
void numberRows(TextScreen& screen) {
  screen.clearScreen();
  // No line end is printed, so row 24 can be filled without scrolling; the cursor stays just after
  // "row 24".
  for (int row = 1; row <= 24; ++row) {
    screen.placeCursor(row, 1);
    screen.printText("row " + std::to_string(row));
  }
}

class TextScreenTest : public ScreenTest {};

TEST_F(TextScreenTest, EightyCharactersLeaveThePendingColumn) {
  screen.clearScreen();
  screen.printText(repeated(80, 'x'));
  // The 80th character does not wrap by itself. The row changes when something more is printed or
  // the line is ended.
  EXPECT_EQ(display.cursor().row, 1);
  EXPECT_EQ(screen.cursorColumn(), 81);
  EXPECT_EQ(display.cursor().column, 80);

  screen.endLine();  // consumes the pending column: one row down, not two
  EXPECT_EQ(display.cursor().row, 2);
  EXPECT_EQ(screen.cursorColumn(), 1);

  screen.printText(repeated(80, 'y'));
  // The y row is full and pending, so this character first moves to row 3 and then takes column 1.
  screen.printText("z");
  EXPECT_EQ(rowText(3), "z");
  EXPECT_EQ(display.cursor().row, 3);
  EXPECT_EQ(screen.cursorColumn(), 2);
}

TEST_F(TextScreenTest, FitRuleMovesTextThatDoesNotFitToTheNextRow) {
  // The start fields say where the first character must land, which differs from the requested
  // place when the text moves down.
  struct Case {
    int column;
    int length;
    int startRow;
    int startColumn;
  };
  const Case cases[] = {
      {70, 20, 6, 1},                   // 11 cells left: too few
      {61, 20, 5, 61},                  // exactly enough
      {1, 100, 5, 1},                   // longer than a row: from column 1, wrapping
      {2, 80, 6, 1},   {40, 0, 5, 40},  // the empty text always fits
  };
  for (const Case& c : cases) {
    screen.clearScreen();
    screen.placeCursor(5, c.column);
    screen.printText(repeated(c.length, '#'));
    if (c.length > 0) {
      EXPECT_EQ(display.cellAt(c.startRow, c.startColumn).code, '#') << c.column << "/" << c.length;
      // A blank to the left shows that the text did not begin earlier than expected.
      if (c.startColumn > 1) {
        EXPECT_EQ(display.cellAt(c.startRow, c.startColumn - 1).code, ' ') << c.column;
      }
    }
    // For {61, 20} end is 60 + 20 = 80, giving row 5 + 79 / 80 = 5 and column 79 % 80 + 2 = 81,
    // the pending column. For {1, 100} end is 100, giving row 6 and column 21. Taking one off
    // before dividing keeps an exactly full row on its own row.
    const int end = (c.startColumn - 1) + c.length;  // cells from column 1 of the start row
    const int expectedRow = c.startRow + (end > 0 ? (end - 1) / 80 : 0);
    const int expectedColumn = end == 0 ? c.startColumn : (end - 1) % 80 + 2;
    EXPECT_EQ(display.cursor().row, expectedRow) << c.column << "/" << c.length;
    EXPECT_EQ(screen.cursorColumn(), expectedColumn) << c.column << "/" << c.length;
  }
}

TEST_F(TextScreenTest, LineEndOnTheLastWindowRowScrollsRowsOneTo24Only) {
  numberRows(screen);
  screen.placeCursor(25, 1);
  screen.printText("status");
  // Set after the rows are numbered, so that the row scrolled in can be told from the old ones by
  // its colours.
  screen.setColors(14, 1);
  screen.placeCursor(24, 10);
  screen.printLine("end");

  EXPECT_EQ(rowText(1), "row 2");
  EXPECT_EQ(rowText(22), "row 23");
  // "row 24" fills columns 1 to 6 and "end" starts at column 10, hence three blanks; the scroll
  // then lifts the row by one.
  EXPECT_EQ(rowText(23), "row 24   end");
  EXPECT_EQ(rowText(24), "");
  // The new bottom row is painted in the current colours: background 1 and foreground 14 make
  // 0x1e.
  EXPECT_EQ(display.rowAttributes(24), std::string(80, '\x1e'));
  EXPECT_EQ(rowText(25), "status");
  EXPECT_EQ(display.cursor().row, 24);
  EXPECT_EQ(screen.cursorColumn(), 1);

  // From row 25 a line end scrolls the window too and lands on row 24.
  screen.placeCursor(25, 7);
  screen.endLine();
  EXPECT_EQ(rowText(1), "row 3");
  EXPECT_EQ(rowText(25), "status");
  EXPECT_EQ(display.cursor().row, 24);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(TextScreenTest, TextRunningPastRow24ScrollsAndContinues) {
  numberRows(screen);
  screen.placeCursor(24, 71);
  // Ten cells are left, so the text scrolls once to start on a fresh row 24. After 80 characters
  // it scrolls again, which puts "row 24" on row 22 and the last 20 characters on row 24.
  screen.printText(repeated(100, 'w'));  // longer than a row: starts at column 1
  EXPECT_EQ(rowText(22), "row 24");
  EXPECT_EQ(rowText(23), repeated(80, 'w'));
  EXPECT_EQ(rowText(24), repeated(20, 'w'));
  EXPECT_EQ(screen.cursorColumn(), 21);
}

TEST_F(TextScreenTest, EmptyPrintLineOnlyEndsTheLine) {
  screen.clearScreen();
  screen.printText("keep this");
  screen.placeCursor(1, 3);
  // Ending the line from column 3 must not blank the rest of the row.
  screen.printLine("");
  EXPECT_EQ(rowText(1), "keep this");
  EXPECT_EQ(display.cursor().row, 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(TextScreenTest, ControlCharactersThatPrintingActsOn) {
  // The end column is the text column, so 81 is a valid result.
  struct Case {
    const char* name;
    int row;
    int column;
    Text text;
    int endRow;
    int endColumn;
  };
  // Tab stops are 8 apart (1, 9, 17), and a pending column is resolved to the next row before the
  // tab counts. The first literal is split because a hex escape swallows following hex digits:
  // "\x07b" would be the single character 0x7b.
  const Case cases[] = {
      {"bell does not move", 3, 5,
       "a\x07"
       "b",
       3, 7},
      {"tab to column 9", 3, 1, "a\tb", 3, 10},
      {"tab from a stop", 3, 9, "\t", 3, 17},
      {"tab from column 80", 3, 80, "\t", 3, 81},
      {"tab from the pending column", 3, 1, repeated(80, 'x') + "\t", 4, 9},
      {"line feed", 3, 5, "ab\ncd", 4, 3},
      {"carriage return", 3, 5, "ab\rcd", 4, 3},
      {"home", 7, 9, "\x0bh", 1, 2},
      {"right", 3, 5, "\x1c", 3, 6},
      {"right wraps on row 23", 23, 80, "\x1c", 24, 1},
      {"right stops on row 24", 24, 80, "\x1c", 24, 80},
      {"right stops on row 25", 25, 80, "\x1c", 25, 80},
      {"right from the pending column", 3, 1, repeated(80, 'x') + "\x1c", 4, 1},
      {"right from the pending column on row 24", 24, 1, repeated(80, 'x') + "\x1c", 24, 80},
      {"left", 3, 5, "\x1d", 3, 4},
      {"left wraps on row 24", 24, 1, "\x1d", 23, 80},
      {"left stops on row 1", 1, 1, "\x1d", 1, 1},
      {"left stops on row 25", 25, 1, "\x1d", 25, 1},
      {"up", 3, 5, "\x1e", 2, 5},
      {"up stops on row 1", 1, 5, "\x1e", 1, 5},
      {"up stops on row 25", 25, 5, "\x1e", 25, 5},
      {"down", 23, 5, "\x1f", 24, 5},
      {"down stops on row 24", 24, 5, "\x1f", 24, 5},
      {"down stops on row 25", 25, 5, "\x1f", 25, 5},
      {"backspace is a glyph", 3, 5, "ab\x08", 3, 8},
  };
  for (const Case& c : cases) {
    screen.clearScreen();
    screen.placeCursor(c.row, c.column);
    screen.printText(c.text);
    EXPECT_EQ(display.cursor().row, c.endRow) << c.name;
    EXPECT_EQ(screen.cursorColumn(), c.endColumn) << c.name;
  }
  // None of them scrolled or cleared the screen.
  EXPECT_EQ(display.calls().scrollUp, 0);
}

TEST_F(TextScreenTest, ControlCharactersShowWhatTheyDo) {
  screen.clearScreen();
  screen.placeCursor(2, 1);
  screen.printText(
      "a\tb\x07"
      "c\x08");
  // The tab takes "b" to column 9, leaving seven blanks after "a"; the bell takes no cell, while
  // backspace does.
  EXPECT_EQ(rowText(2), "a       bc\x08");
  EXPECT_EQ(display.bells(), 1);
  // A bell inside printed text waits at the gate just as beep() does.
  EXPECT_EQ(gate.waits, 1);

  screen.printText("\x0c");  // form feed clears like clearScreen
  EXPECT_EQ(rowText(2), "");
  EXPECT_EQ(display.cursor().row, 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(TextScreenTest, EchoWritesEveryCodeAsAGlyph) {
  screen.clearScreen();
  screen.placeCursor(5, 5);
  // The codes that printText acts on; echoed from column 5, these ten fill columns 5 to 14.
  const Text codes = "\x07\x09\x0a\x0b\x0c\x0d\x1c\x1d\x1e\x1f";
  for (char code : codes) screen.echoCharacter(static_cast<std::uint8_t>(code));
  EXPECT_EQ(rowText(5), "    " + codes);
  EXPECT_EQ(screen.cursorColumn(), 15);
  EXPECT_EQ(display.bells(), 0);

  screen.clearScreen();
  screen.placeCursor(5, 79);
  // Echoed text does not follow the fit rule: with two cells left it fills them and carries on in
  // the next row, where printText would move all three characters down.
  screen.echoText("\x0d\x0a\x0c");
  EXPECT_EQ(rowText(5), repeated(78, ' ') + "\x0d\x0a");
  EXPECT_EQ(rowText(6), "\x0c");
}

TEST_F(TextScreenTest, CursorLeftCrossesRowsForTheEcho) {
  screen.clearScreen();
  screen.placeCursor(5, 1);
  screen.cursorLeft();
  EXPECT_EQ(display.cursor().row, 4);
  EXPECT_EQ(screen.cursorColumn(), 80);
  // From row 4, column 80, going back 80 cells reaches row 3, column 80, and one more gives column
  // 79.
  screen.cursorBack(81);
  EXPECT_EQ(display.cursor().row, 3);
  EXPECT_EQ(screen.cursorColumn(), 79);
  screen.placeCursor(1, 1);
  screen.cursorLeft();
  EXPECT_EQ(display.cursor().row, 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
  screen.placeCursor(2, 80);
  // The x fills column 80 and leaves the text column at 81, so one step left returns to the x
  // itself.
  screen.echoCharacter('x');  // pending column
  screen.cursorLeft();
  EXPECT_EQ(screen.cursorColumn(), 80);
}

TEST_F(TextScreenTest, ColoursTakeEffectOnlyOnLaterCells) {
  screen.clearScreen();
  screen.printText("before");
  screen.setColors(0, 7);
  screen.placeCursor(1, 31);
  screen.printText(repeated(19, 'T'));
  screen.setColors(7, 0);
  screen.printText("after");

  std::string expected(80, '\x07');
  // Offset 30 is column 31, where the 19 title cells start. Cells before and after keep 0x07.
  expected.replace(30, 19, 19, static_cast<char>(kTitleAttribute));
  EXPECT_EQ(display.rowAttributes(1), expected);
}

TEST_F(TextScreenTest, AttributesFromColourNumbers) {
  struct Case {
    int foreground;
    int background;
    std::uint8_t attribute;
  };
  // Foreground 16 and up sets the top bit, and the background counts modulo 8: 9 becomes 1, so {1,
  // 9} gives 0x11.
  const Case cases[] = {{7, 0, 0x07},  {0, 7, 0x70},   {15, 0, 0x0F},
                        {16, 0, 0x80}, {31, 15, 0xFF}, {1, 9, 0x11}};
  for (const Case& c : cases) {
    screen.setColors(c.foreground, c.background);
    screen.placeCursor(1, 1);
    screen.printText("x");
    EXPECT_EQ(display.cellAt(1, 1).attribute, c.attribute)
        << c.foreground << " on " << c.background;
  }
}

TEST_F(TextScreenTest, OutOfRangeArgumentsAreIllegalFunctionCallsAndChangeNothing) {
  screen.clearScreen();
  screen.setColors(2, 3);
  screen.placeCursor(4, 9);
  // Each pair is one step outside a limit: foreground 0 to 31, background 0 to 15.
  const std::pair<int, int> badColours[] = {{32, 0}, {0, 16}, {-1, 0}, {0, -1}};
  for (const auto& colours : badColours) {
    EXPECT_EQ(runTimeErrorOf([&] { screen.setColors(colours.first, colours.second); }),
              error::kIllegalFunctionCall);
  }
  const std::pair<int, int> badPlaces[] = {{26, 1}, {0, 1}, {1, 0}, {1, 81}};
  for (const auto& place : badPlaces) {
    EXPECT_EQ(runTimeErrorOf([&] { screen.placeCursor(place.first, place.second); }),
              error::kIllegalFunctionCall);
  }
  EXPECT_EQ(display.cursor().row, 4);
  EXPECT_EQ(screen.cursorColumn(), 9);

  screen.printText("z");
  // 0x32 is background 3 with foreground 2, so none of the refused calls altered half of the pair.
  EXPECT_EQ(display.cellAt(4, 9), (ScreenCell{'z', 0x32}));  // colours and place as they were
  screen.placeCursor(25, 1);
  EXPECT_EQ(display.cursor().row, 25);
  screen.placeCursor(1, 1);
  screen.toggleKeyLabels();
  // Row 25 was accepted just above; while the key labels are shown it is refused.
  EXPECT_EQ(runTimeErrorOf([&] { screen.placeCursor(25, 1); }), error::kIllegalFunctionCall);
  // Row 24 must stay reachable with the labels on; an error raised here would fail the test.
  screen.placeCursor(24, 80);
}

// Builds the expected label line: key n at index (n - 1) * 8, so key 9 is at 64 and "10" at 72.
// Trailing blanks are cut, leaving 74 characters, to match what rowText returns.
std::string keyLabelRow() {
  std::string row(80, ' ');
  for (int key = 1; key <= 9; ++key) row[(key - 1) * 8] = static_cast<char>('0' + key);
  row.replace(72, 2, "10");
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

TEST_F(TextScreenTest, ClearScreenPaintsEveryCellAndRedrawsTheBottomRow) {
  screen.printText("something");
  screen.setColors(0, 7);
  screen.clearScreen();
  for (int row = 1; row <= 25; ++row) {
    // Row 25 is painted too, although it never scrolls with the window.
    EXPECT_EQ(display.rowAttributes(row), std::string(80, '\x70')) << row;
    EXPECT_EQ(rowText(row), "") << row;
  }
  EXPECT_EQ(display.cursor().row, 1);
  EXPECT_EQ(screen.cursorColumn(), 1);

  screen.setColors(7, 0);
  screen.toggleKeyLabels();
  screen.printText("x");
  screen.clearScreen();
  EXPECT_EQ(rowText(25), keyLabelRow());
  EXPECT_EQ(rowText(1), "");
}

TEST_F(TextScreenTest, KeyLabelLineIsDrawnAndRemovedAtOnce) {
  screen.clearScreen();
  screen.placeCursor(25, 1);
  // This text is lost for good: the labels overwrite it, and turning them off leaves a blank row
  // in the current colours.
  screen.printText("bottom");
  screen.placeCursor(12, 34);
  screen.setColors(0, 7);
  screen.toggleKeyLabels();
  EXPECT_EQ(rowText(25), keyLabelRow());
  EXPECT_EQ(display.rowAttributes(25), std::string(80, '\x70'));
  EXPECT_EQ(display.cursor().row, 12);
  EXPECT_EQ(screen.cursorColumn(), 34);

  screen.setColors(7, 0);
  screen.toggleKeyLabels();
  EXPECT_EQ(rowText(25), "");
  EXPECT_EQ(display.rowAttributes(25), std::string(80, '\x07'));
}

TEST_F(TextScreenTest, TheBeepWaitsForSilenceFirst) {
  // Starts at -1 so that a callback that never ran cannot pass for a count of 0.
  int bellsWhenWaiting = -1;
  gate.onWait = [&] { bellsWhenWaiting = display.bells(); };
  screen.beep();
  EXPECT_EQ(gate.waits, 1);
  EXPECT_EQ(bellsWhenWaiting, 0);
  EXPECT_EQ(display.bells(), 1);
}

TEST_F(TextScreenTest, AFittingTextReachesTheDisplayAsOneRun) {
  screen.clearScreen();
  screen.placeCursor(3, 10);
  // Drops the calls made by clearing and placing, so the counts belong to the one printText.
  display.resetCalls();
  screen.printText("What Letter: ");
  EXPECT_EQ(display.calls().writeCells, 1);
  EXPECT_EQ(display.calls().moveCursor, 1);
  EXPECT_EQ(display.calls().present, 1);

  // A wrapping text needs one run per row.
  display.resetCalls();
  // The cursor is at column 23 with 58 cells left, so the text starts on row 4 and takes 80 cells
  // there and 40 on row 5. Both runs are shown with a single present.
  screen.printText(repeated(120, 'r'));
  EXPECT_EQ(display.calls().writeCells, 2);
  EXPECT_EQ(display.calls().present, 1);
}

TEST_F(TextScreenTest, TheVisibleCursorIsHiddenAndFollowsTheTextCursor) {
  screen.clearScreen();
  EXPECT_EQ(display.cursor().look, CursorLook::Hidden);
  screen.placeCursor(7, 80);
  screen.printText("x");
  EXPECT_EQ(display.cursor().row, 7);
  // The text column is now 81, but the visible cursor has to stay on the screen.
  EXPECT_EQ(display.cursor().column, 80);
  screen.showCursor(CursorLook::HalfBlock);
  EXPECT_EQ(display.cursor().look, CursorLook::HalfBlock);
  screen.hideCursor();
  EXPECT_EQ(display.cursor().look, CursorLook::Hidden);
}

TEST_F(TextScreenTest, ReportLineEndsMoveTheTextCursorDown) {
  screen.clearScreen();
  screen.placeCursor(10, 30);
  screen.followReportLineEnd();
  EXPECT_EQ(display.cursor().row, 11);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(display.cursor().row, 11);
  EXPECT_EQ(display.cursor().column, 1);
  screen.placeCursor(25, 30);
  // On row 25 this neither moves down nor scrolls, unlike endLine, which scrolls the window and
  // lands on row 24.
  screen.followReportLineEnd();
  EXPECT_EQ(display.cursor().row, 25);
  EXPECT_EQ(display.calls().scrollUp, 0);
}

// Starts with the cursor on row 25, outside the scrolling window. ScreenTest is built before this
// body runs, so the display already exists when the rows are filled.
class StartOnBottomRowTest : public ScreenTest {
 protected:
  StartOnBottomRowTest() : ScreenTest(CursorState{25, 10, CursorLook::HalfBlock}) {
    display.fillRow(23, "older output");
    display.fillRow(24, "last output");
    display.fillRow(25, "$ keyclack");
  }
};

TEST_F(StartOnBottomRowTest, StartsOnRow24AfterScrollingTheWindowOnce) {
  // Nothing happens before the first operation.
  EXPECT_EQ(display.cursor().row, 25);
  EXPECT_EQ(display.calls().scrollUp, 0);

  // The first operation scrolls rows 1 to 24 up by one and moves the cursor to row 24, keeping
  // column 10; row 25 is left as it was.
  screen.printText("X");
  EXPECT_EQ(display.calls().scrollUp, 1);
  EXPECT_EQ(rowText(22), "older output");
  EXPECT_EQ(rowText(23), "last output");
  EXPECT_EQ(rowText(24), "         X");
  EXPECT_EQ(rowText(25), "$ keyclack");
  EXPECT_EQ(display.cursor().row, 24);
  EXPECT_EQ(display.cursor().column, 11);
  EXPECT_EQ(display.cursor().look, CursorLook::Hidden);

  // The move off row 25 happens once, so the scroll count stays at 1.
  screen.printText("Y");
  EXPECT_EQ(display.calls().scrollUp, 1);
}

TEST_F(StartOnBottomRowTest, HandBackShowsTheStartLookAtTheTextCursor) {
  screen.printText("bye");
  screen.toggleKeyLabels();
  screen.handBack();
  // Handing back removes the labels but does not bring back the text that stood there at the
  // start.
  EXPECT_EQ(rowText(25), "");
  EXPECT_EQ(rowText(24), "         bye");  // everything else stays
  EXPECT_EQ(display.cursor().row, 24);
  // Three characters from column 10 leave the cursor at 13.
  EXPECT_EQ(display.cursor().column, 13);
  EXPECT_EQ(display.cursor().look, CursorLook::HalfBlock);
}

TEST(TextScreenStart, StartsWhereThePlatformCursorStoodAndClearsNothing) {
  // The display and gate are declared before the screen that refers to them, so they are destroyed
  // after it.
  FakeDisplay display(CursorState{6, 20, CursorLook::Underline});
  display.fillRow(6, "shell output");
  FakeBeepGate gate;
  TextScreen screen(display, gate);
  EXPECT_EQ(screen.cursorColumn(), 20);
  screen.printText("!");
  // Twelve characters and seven blanks put the mark in column 20, where the cursor stood.
  EXPECT_EQ(display.rowText(6), "shell output       !");
  EXPECT_EQ(display.cursor().row, 6);
  EXPECT_EQ(display.cursor().column, 21);
  EXPECT_EQ(display.calls().scrollUp + display.calls().blankRows, 0);
}

}  // namespace
}  // namespace keyclack::testing
