/*
 * Checks what a user would see of the trainer's 80x25 text grid on terminals of many sizes and
 * kinds, and how few bytes it takes. A test changes the grid through the display and calls
 * present(); the bytes that arrive at a pseudo terminal are fed to an emulator, whose cells,
 * colours and cursor are then compared. Grid positions count from 1 and emulator positions from 0,
 * so grid row 3, column 1 is read back as (2, 0). The fixture also gathers the bytes of every
 * presented frame, so that rules for the whole run can be checked when a test ends. Separate tests
 * cover the code page 437 table and the display that has no terminal.
 */
#include "platform/terminal/terminal_display.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/glyph_set.h"
#include "terminal_test_support.h"

namespace keyclack {
namespace {

using testing_support::Emulator;
using testing_support::PseudoTerminal;

// The bytes with every escape sequence taken out: what lands in cells.
std::string printed(std::string_view bytes) {
  // Example: for ESC [ 4 ; 2 H A, the scan stops on the H, the loop's own step passes it, and just
  // the A is kept.
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      text += bytes[i];
      continue;
    }
    if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Skips the ESC and the '[' together: '[' is 0x5B, which the scan below would otherwise take
      // for the byte that ends the sequence.
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
    } else {
      // An escape without '[' counts as two bytes, the ESC and the one after it.
      ++i;
    }
  }
  return text;
}

// Each byte becomes one cell, so the text is taken as character codes, not as UTF-8. The default
// attribute 0x07 is white on black.
std::vector<ScreenCell> cellsOf(std::string_view text, std::uint8_t attribute = 0x07) {
  std::vector<ScreenCell> cells;
  for (char c : text) cells.push_back({static_cast<std::uint8_t>(c), attribute});
  return cells;
}

// Tests need different sizes, glyph sets and colour support, so each calls start() itself, before
// any other helper; until then the pointers are null, which TearDown() allows for.
class TerminalDisplayTest : public testing::Test {
 protected:
  // Builds from the terminal upwards, since each part needs the one before: the session takes the
  // pty's slave end and the display takes the session. The emulator gets the same size, so that
  // clipping and wrapping happen at the same edges.
  void start(TerminalSize size, GlyphSet glyphs = GlyphSet::Unicode,
             ColourSupport colours = ColourSupport::PcColours) {
    pty_ = std::make_unique<PseudoTerminal>(size.rows, size.columns);
    ASSERT_GE(pty_->master, 0);
    session_ = std::make_unique<TerminalSession>(pty_->slave, false, TerminalProfile{});
    session_->takeOver();  // for the size-change signal
    display_ = std::make_unique<TerminalDisplay>(*session_, glyphs, colours);
    session_->setResizeListener(display_.get());
    emulator_ = std::make_unique<Emulator>(size.rows, size.columns);
  }
  // Returns the bytes of this frame alone, for tests that count or search them, while sent_ keeps
  // growing. The emulator must see every frame in order, because a later one holds just the
  // differences.
  std::string present() {
    display_->present();
    const std::string bytes = pty_->drainWritten();
    sent_ += bytes;
    emulator_->feed(bytes);
    return bytes;
  }
  // Changes the grid only; the emulator shows nothing of it before the next present().
  void write(int row, int column, std::string_view text, std::uint8_t attribute = 0x07) {
    const std::vector<ScreenCell> cells = cellsOf(text, attribute);
    display_->writeCells(row, column, cells);
  }
  // The pty and the emulator have the new size before the signal is raised, so a size asked for in
  // response to it is already the new one. The redraw itself is left to the next present().
  void resizeTo(TerminalSize size) {
    pty_->resize(size.rows, size.columns);
    emulator_->resize(size.rows, size.columns);
    ::raise(SIGWINCH);
  }
  void TearDown() override {
    // The session was given a plain pointer to the display, and the display is destroyed first, so
    // the pointer is taken back here.
    if (session_) session_->setResizeListener(nullptr);
    // Never a line feed (it could scroll the terminal's own buffer), never the other screen.
    EXPECT_EQ(sent_.find('\n'), std::string::npos);
    // Modes 1049, 1047 and 47 are the three usual ways to switch to the alternate screen.
    EXPECT_EQ(sent_.find("\x1b[?1049"), std::string::npos);
    EXPECT_EQ(sent_.find("\x1b[?1047"), std::string::npos);
    EXPECT_EQ(sent_.find("\x1b[?47"), std::string::npos);
    // The emulator's state also catches a switch written another way, for instance as a second
    // mode within one sequence, if it is still in force at the end.
    if (emulator_) {
      EXPECT_FALSE(emulator_->altScreen());
    }
  }

  // Members are destroyed in reverse order, so the display goes before the session it refers to,
  // and the session before the pty whose slave end it uses. Keep this order.
  std::unique_ptr<PseudoTerminal> pty_;
  std::unique_ptr<TerminalSession> session_;
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<Emulator> emulator_;
  std::string sent_;
};

TEST_F(TerminalDisplayTest, FirstFrameShowsTheGridAtTopLeftWithNothingStaleAround) {
  // The terminal is larger than the grid on both sides, which leaves a margin to the right and
  // below that the display has to clear too.
  start({30, 100});
  emulator_->feed(std::string(30 * 100, '#'));  // what the terminal showed before
  write(1, 25, "Keyclack", 0x70);
  present();
  EXPECT_EQ(emulator_->rowText(0, 24, 8), U"Keyclack");
  // Attribute 0x70 has foreground 0 in its low four bits and background 7 in the next three.
  EXPECT_EQ(emulator_->foreground(0, 24), 0);
  EXPECT_EQ(emulator_->background(0, 24), 7);
  for (auto [row, column] : {std::pair{0, 0}, {24, 79}, {12, 40}}) {
    EXPECT_EQ(emulator_->glyph(row, column), U' ');
    EXPECT_EQ(emulator_->foreground(row, column), 7);
    EXPECT_EQ(emulator_->background(row, column), 0);
  }
  // These three cells lie outside the 80x25 grid, where the '#' filling would remain if only the
  // grid were drawn.
  for (auto [row, column] : {std::pair{0, 85}, {27, 10}, {29, 99}}) {
    EXPECT_EQ(emulator_->glyph(row, column), U' ') << row << "," << column;
  }
}

TEST_F(TerminalDisplayTest, SendsOnlyTheCellsThatChanged) {
  start({25, 80});
  write(3, 1, "menu");
  present();

  write(5, 10, "A");
  std::string bytes = present();
  EXPECT_EQ(printed(bytes), "A");
  // Leaves room for a cursor move and the letter, but not for redrawing the row.
  EXPECT_LE(bytes.size(), 20u);
  EXPECT_EQ(emulator_->glyph(4, 9), U'A');
  EXPECT_EQ(emulator_->rowText(2, 0, 4), U"menu");

  // Rewriting what is already there, or nothing at all, sends nothing.
  write(3, 1, "menu");
  EXPECT_EQ(present(), "");

  // Two runs with one unchanged cell between them.
  write(7, 1, "AB");
  write(7, 4, "CD");
  bytes = present();
  // Columns 1-2 and 4-5 changed. Four characters mean the cursor jumped over column 3, five that
  // its blank was sent again; either is fine.
  EXPECT_LE(printed(bytes).size(), 5u);
  EXPECT_EQ(emulator_->rowText(6, 0, 5), U"AB CD");
}

TEST_F(TerminalDisplayTest, ShowsCodePage437Glyphs) {
  start({25, 80});
  // Codes 1, 8 and 127 are control characters when sent as bytes, so they appear only if
  // translated to their glyphs. Codes 0 and 255 both look blank.
  const std::vector<ScreenCell> cells = {{1, 7},   {127, 7}, {219, 7}, {176, 7}, {177, 7},
                                         {178, 7}, {0, 7},   {255, 7}, {8, 7},   {130, 7}};
  display_->writeCells(2, 1, cells);
  present();
  EXPECT_EQ(emulator_->rowText(1, 0, 10), U"☺⌂█░▒▓  ◘é");
}

TEST(Cp437, EveryCodeHasItsOwnGlyphAndComesBackFromIt) {
  // Coming back to the same code also proves the glyphs distinct: if two codes shared one, the way
  // back could name just one of them. Codes 0 and 255 are left to the checks below, since 0 shows
  // as the space that already belongs to 32.
  for (int code = 1; code < 255; ++code) {
    const char32_t glyph = cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_EQ(cp437FromUnicode(glyph), code) << code;
  }
  EXPECT_EQ(cp437ToUnicode(0), U' ');
  EXPECT_EQ(cp437FromUnicode(U'\u00A0'), 255);
}

TEST_F(TerminalDisplayTest, AsciiTerminalsGetAPrintableStandInForEveryCode) {
  start({25, 80}, GlyphSet::Ascii);
  // Lays out all 256 codes, 64 to a row, so that a code is found again at (code / 64, code % 64):
  // 219 is at row 3, column 27.
  for (int row = 0; row < 4; ++row) {
    std::vector<ScreenCell> cells;
    for (int i = 0; i < 64; ++i) cells.push_back({static_cast<std::uint8_t>(row * 64 + i), 7});
    display_->writeCells(row + 1, 1, cells);
  }
  present();
  for (int code = 0; code < 256; ++code) {
    const char32_t shown = emulator_->glyph(code / 64, code % 64);
    EXPECT_TRUE(shown >= 0x20 && shown < 0x7F) << code;
    if (code == 0 || code == 32 || code == 255) {
      EXPECT_EQ(shown, U' ') << code;
    }
    if (code > 32 && code < 127) {
      EXPECT_EQ(shown, static_cast<char32_t>(code));
    }
  }
}

TEST_F(TerminalDisplayTest, ColoursBlinkAndMinimalAttributeChanges) {
  start({25, 80});
  struct Case {
    std::uint8_t attribute;
    int foreground, background;
    bool blink;
  };
  // The low four bits are the foreground, the next three the background and the top bit is blink.
  // 0xF9 thus gives 9 on 7, blinking, and 0x8C gives 12 on 0, blinking.
  const Case cases[] = {{0x70, 0, 7, false},  {0x0F, 15, 0, false}, {0x8C, 12, 0, true},
                        {0x1E, 14, 1, false}, {0x07, 7, 0, false},  {0xF9, 9, 7, true}};
  for (int i = 0; i < 6; ++i) write(4, 1 + 2 * i, "X", cases[i].attribute);
  present();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(emulator_->foreground(3, 2 * i), cases[i].foreground) << i;
    EXPECT_EQ(emulator_->background(3, 2 * i), cases[i].background) << i;
    EXPECT_EQ(emulator_->blinks(3, 2 * i), cases[i].blink) << i;
  }

  // From plain white on black, only the blink switches on.
  write(10, 1, "blinking", 0x87);
  const std::string bytes = present();
  // 0x87 differs from 0x07 in the blink bit alone, so SGR 5 is expected by itself, not a reset
  // followed by the whole look again.
  EXPECT_NE(bytes.find("\x1b[5m"), std::string::npos) << testing::PrintToString(bytes);
  EXPECT_EQ(bytes.find("\x1b[0;"), std::string::npos);
}

// Without colours a light background (the title look) is reverse video, everything else
// plain, and only SGR 0 and 7 are sent, which every terminal with reverse video knows.
TEST_F(TerminalDisplayTest, MonochromeShowsTheTitleLookReversedAndSendsNoColour) {
  start({25, 80}, GlyphSet::Unicode, ColourSupport::Monochrome);
  struct Case {
    std::uint8_t attribute;
    bool reversed;
  };
  // The background decides: 0x1E and 0x47, with backgrounds 1 and 4, are reversed like 0x70, while
  // 0x8C, bright and blinking on 0, comes out plain.
  const Case cases[] = {{0x70, true}, {0x07, false}, {0x0F, false}, {0x8C, false},
                        {0x1E, true}, {0xF9, true},  {0x00, false}, {0x47, true}};
  // Runs of alternating looks on one row, and the same looks again further down.
  for (int i = 0; i < 8; ++i) write(4, 1 + 3 * i, "XY", cases[i].attribute);
  // The second row runs through the cases backwards, so the changes of look come in another order.
  // Case i lands at emulator column 2 * (7 - i), which the check below uses.
  for (int i = 0; i < 8; ++i) write(6, 1 + 2 * i, "Z", cases[7 - i].attribute);
  write(1, 25, "Keyclack By: QOVRIN", 0x70);
  present();
  for (int i = 0; i < 8; ++i) {
    for (auto [row, column] : {std::pair{3, 3 * i}, {3, 3 * i + 1}, {5, 2 * (7 - i)}}) {
      EXPECT_EQ(emulator_->reversed(row, column), cases[i].reversed) << i << " " << row;
      EXPECT_EQ(emulator_->foreground(row, column), -1) << i;
      EXPECT_EQ(emulator_->background(row, column), -1) << i;
      EXPECT_FALSE(emulator_->blinks(row, column)) << i;
    }
  }
  EXPECT_EQ(emulator_->rowText(0, 24, 19), U"Keyclack By: QOVRIN");
  for (int column = 0; column < 80; ++column) {
    // The title is 19 characters from column 24, so the reversed part must end before 43 and not
    // run on to the edge.
    EXPECT_EQ(emulator_->reversed(0, column), column >= 24 && column < 43) << column;
  }

  // A change of colours within one look sends nothing.
  write(4, 1, "XY", 0x1E);
  // 0x70 to 0x1E stays reversed and 0x07 to 0x0C stays plain, and the letters are the same, so the
  // terminal already shows the result.
  write(4, 4, "XY", 0x0C);
  EXPECT_EQ(present(), "");
  write(4, 1, "AB", 0x07);
  EXPECT_EQ(printed(present()), "AB");
  EXPECT_FALSE(emulator_->reversed(3, 0));

  // Looks at every frame this test presented, not just the last.
  for (const std::string& parameters : testing_support::sgrParameters(sent_)) {
    EXPECT_TRUE(parameters == "0" || parameters == "7") << testing::PrintToString(parameters);
  }
}

TEST_F(TerminalDisplayTest, CursorStandsWhereMovedWithItsLookEvenWhenHidden) {
  start({25, 80});
  struct Case {
    CursorLook look;
    bool visible;
    int shape;
  };
  const Case cases[] = {{CursorLook::Underline, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
                        {CursorLook::HalfBlock, true, VTERM_PROP_CURSORSHAPE_BLOCK},
                        {CursorLook::Hidden, false, -1}};
  int row = 5;
  for (const Case& c : cases) {
    display_->moveCursor(row, 40);
    display_->setCursorLook(c.look);
    // The row number makes the letter differ each time (f, g, h). The same letter again would send
    // nothing and leave the cursor where it was.
    write(20, 1, std::string(1, static_cast<char>('a' + row)));  // drawing moves it away
    present();
    EXPECT_EQ(emulator_->cursor().row, row - 1);
    EXPECT_EQ(emulator_->cursor().col, 39);
    EXPECT_EQ(emulator_->cursorVisible(), c.visible);
    // A hidden cursor has no shape to compare; its -1 is only a filler.
    if (c.visible) {
      EXPECT_EQ(emulator_->cursorShape(), c.shape);
    }
    ++row;
  }
  // The cursor already stands where it should: nothing is sent again.
  display_->moveCursor(9, 1);
  present();
  EXPECT_EQ(present(), "");
  // Output written behind the display's back (the reports) is followed by a move to where
  // it left the cursor; from there the display's moves are right again.
  emulator_->feed("*Break*");
  display_->noteConsoleOutput();
  // The seven characters of "*Break*" took the cursor from column 1 to column 8. They went
  // straight to the emulator, so the display learns of this position only from the call.
  display_->moveCursor(9, 8);
  present();
  display_->moveCursor(9, 2);
  present();
  EXPECT_EQ(emulator_->cursor().row, 8);
  EXPECT_EQ(emulator_->cursor().col, 1);
}

TEST_F(TerminalDisplayTest, BottomRightCellNeverScrollsTheTerminal) {
  start({25, 80});
  write(1, 1, "T");
  // Ten characters from column 71 end exactly in column 80 of the last row, the cell after which a
  // terminal might wrap and scroll.
  write(25, 71, "0123456789");
  display_->moveCursor(12, 1);
  const std::string bytes = present();
  EXPECT_EQ(emulator_->glyph(0, 0), U'T');
  EXPECT_EQ(emulator_->rowText(24, 70, 10), U"0123456789");
  EXPECT_EQ(emulator_->linesScrolledOff(), 0);
  // Autowrap is off just for the terminal's last cell.
  EXPECT_NE(bytes.find("\x1b[?7l"
                       "9"
                       "\x1b[?7h"),
            std::string::npos);
  EXPECT_EQ(emulator_->cursor().row, 11);
}

// The notice row as the emulator shows it: its text and that it is in the title look.
std::u32string noticeText(const Emulator& emulator, int row, int columns) {
  std::u32string text = emulator.rowText(row, 0, columns);
  // On a blank row nothing is found, and npos + 1 wraps to 0, so the whole text is erased and the
  // result is empty.
  text.erase(text.find_last_not_of(U' ') + 1);
  return text;
}

TEST_F(TerminalDisplayTest, SmallerTerminalClipsShowsTheNoticeAndAResizeRedrawsFromTheModel) {
  start({20, 60});
  for (int row = 1; row <= 25; ++row) {
    write(row, 1, std::string(80, static_cast<char>('A' + row - 1)));
  }
  display_->moveCursor(25, 80);
  present();
  // Row 19 is the last to show its own letter, S; the notice covers row 20.
  EXPECT_EQ(emulator_->glyph(18, 59), U'S');
  EXPECT_EQ(noticeText(*emulator_, 19, 60), U"Keyclack needs an 80x25 window; this one is 60x20");
  EXPECT_EQ(emulator_->foreground(19, 59), 0);
  EXPECT_EQ(emulator_->background(19, 59), 7);
  // The cursor stands at 25,80 in the grid, outside this terminal, and is held at the nearest
  // cell, the bottom right one.
  EXPECT_EQ(emulator_->cursor().row, 19);
  EXPECT_EQ(emulator_->cursor().col, 59);

  resizeTo({25, 80});
  present();
  EXPECT_EQ(emulator_->glyph(24, 79), U'Y');
  // The test has written nothing since the resize, so the T that the notice covered and the cells
  // beyond the old edge can only come from the display's own copy of the grid.
  EXPECT_EQ(emulator_->glyph(19, 0), U'T');
  EXPECT_EQ(emulator_->glyph(0, 70), U'A');
  EXPECT_EQ(emulator_->cursor().row, 24);
  EXPECT_EQ(emulator_->cursor().col, 79);

  // Changes made while small reach the terminal once it is large again.
  resizeTo({10, 40});
  write(20, 70, "*");
  present();
  // The notice is cut off at the terminal's 40 columns rather than wrapped.
  EXPECT_EQ(noticeText(*emulator_, 9, 40), U"Keyclack needs an 80x25 window; this one");
  resizeTo({40, 120});
  // Written after the resize and outside the grid, so it disappears only if the redraw clears the
  // whole terminal.
  emulator_->feed("\x1b[30;100Hstale");
  present();
  EXPECT_EQ(emulator_->glyph(19, 69), U'*');
  EXPECT_EQ(emulator_->glyph(29, 99), U' ');
  EXPECT_EQ(emulator_->glyph(5, 5), U'F');
  // Index 25 is the first row below the grid, where a notice would stand if the terminal were
  // still too narrow.
  EXPECT_EQ(noticeText(*emulator_, 25, 120), U"");
}

TEST_F(TerminalDisplayTest, TheNoticeAvoidsTheTypingRowAndTheGridWhenThereIsRoom) {
  // Narrow but tall: the notice goes below the grid and hides none of it.
  start({30, 70});
  write(25, 1, "labels");
  display_->moveCursor(10, 5);
  present();
  EXPECT_EQ(emulator_->rowText(24, 0, 6), U"labels");
  EXPECT_EQ(noticeText(*emulator_, 25, 70), U"Keyclack needs an 80x25 window; this one is 70x30");

  // Short: the notice takes the bottom row, or the top one while the cursor stands below.
  resizeTo({15, 80});
  write(15, 1, "typed");
  display_->moveCursor(15, 6);
  present();
  EXPECT_EQ(emulator_->rowText(14, 0, 5), U"typed");
  EXPECT_EQ(noticeText(*emulator_, 0, 80), U"Keyclack needs an 80x25 window; this one is 80x15");
  // Only the cursor moves here, yet the notice has to change rows and the top row has to get its
  // own content back, which is blank.
  display_->moveCursor(5, 1);
  present();
  EXPECT_EQ(emulator_->rowText(0, 0, 5), U"     ");
  EXPECT_EQ(noticeText(*emulator_, 14, 80), U"Keyclack needs an 80x25 window; this one is 80x15");
}

TEST_F(TerminalDisplayTest, At80x24TheNoticeShowsOnlyWhileRow25HoldsSomething) {
  start({24, 80});
  write(24, 1, "prompt");
  display_->moveCursor(10, 1);
  present();
  EXPECT_EQ(emulator_->rowText(23, 0, 6), U"prompt");
  // Row 25 does not fit on the terminal, but having something in it is enough to bring up the
  // notice, which covers the prompt on row 24.
  write(25, 1, "1       2");
  present();
  EXPECT_EQ(noticeText(*emulator_, 23, 80), U"Keyclack needs an 80x25 window; this one is 80x24");
  display_->blankRows(25, 25, 0x07);
  present();
  EXPECT_EQ(emulator_->rowText(23, 0, 7), U"prompt ");
  // The notice colours its row to the right edge with foreground 0; a 7 in the last column shows
  // that this look is gone as well.
  EXPECT_EQ(emulator_->foreground(23, 79), 7);
}

TEST_F(TerminalDisplayTest, ScrollingAndBlankingChangeOnlyTheirRows) {
  start({25, 80});
  for (int row = 1; row <= 25; ++row) write(row, 1, std::string(80, 'a' + row - 1));
  present();
  // Row 2 moves to row 1, so b is on top, and x moves from row 24 to row 23. The freed row 24 is
  // filled with the given attribute, hence its background of 7.
  display_->scrollUp(1, 24, 0x70);
  display_->blankRows(3, 3, 0x07);
  present();
  EXPECT_EQ(emulator_->glyph(0, 0), U'b');
  EXPECT_EQ(emulator_->glyph(2, 40), U' ');
  EXPECT_EQ(emulator_->glyph(22, 79), U'x');
  EXPECT_EQ(emulator_->glyph(23, 0), U' ');
  EXPECT_EQ(emulator_->background(23, 0), 7);
  EXPECT_EQ(emulator_->glyph(24, 0), U'y');  // row 25 does not take part
}

TEST_F(TerminalDisplayTest, OutOfGridWritesAreClippedAndTheBellIsOneByte) {
  start({25, 80});
  // Columns 78 to 80 take a, b and c. The rest is dropped and must not continue on the next row,
  // which the check of (2, 0) confirms.
  write(2, 78, "abcdef");
  write(0, 1, "x");
  write(26, 1, "x");
  present();
  EXPECT_EQ(emulator_->rowText(1, 77, 3), U"abc");
  EXPECT_EQ(emulator_->glyph(2, 0), U' ');
  // The bell goes out at once, without present(). The frame before it has already been drained, so
  // its byte stands alone.
  display_->bell();
  EXPECT_EQ(pty_->drainWritten(), "\a");
}

TEST(NullDisplay, StartsAtTheTopLeftWithTheUnderline) {
  NullDisplay display;
  // Positions count from 1 here too, so the top left is 1,1.
  const CursorState start = display.startCursor();
  EXPECT_EQ(start.row, 1);
  EXPECT_EQ(start.column, 1);
  EXPECT_EQ(start.look, CursorLook::Underline);
}

}  // namespace
}  // namespace keyclack
