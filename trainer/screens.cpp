/*
 * Draws the title, activity head and empty lines that the screens share, all through cursor moves
 * and printed lines.
 */
#include "trainer/screens.h"

namespace keyclack {

void drawTitle(TextScreen& screen, int column, std::string_view title) {
  screen.setColors(kTitleForeground, kTitleBackground);
  screen.placeCursor(1, column);
  screen.printLine(Text(title));
  screen.setColors(kTextForeground, kTextBackground);
}

void drawActivityHead(TextScreen& screen, std::string_view title) {
  screen.clearScreen();
  drawTitle(screen, 25, title);
  // Printing the title ended row 1, so the cursor goes back there for the hint.
  screen.placeCursor(1, 65);
  screen.printLine("` to exit");
  endLines(screen, 2);
}

void endLines(TextScreen& screen, int count) {
  for (int i = 0; i < count; ++i) screen.printLine(Text());
}

}  // namespace keyclack
