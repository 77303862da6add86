/*
 * Shows the main menu, turns one answer line into a screen choice and runs that activity, over and
 * over. mainMenu only chooses; runTrainer makes the call and draws the menu again when the
 * activity returns. Sign-off is the one choice that does not come back.
 */
#include <array>
#include <string_view>

#include "trainer/morse_table.h"
#include "trainer/screens.h"
#include "trainer/trainer.h"

namespace keyclack {
namespace {

constexpr std::array<std::string_view, 5> kMenuOptions{
    " (L)earn Characters", " (T)ype Characters", " (S)peed", " (H)elp", " (E)xit",
};

struct HelpLine {
  int row;
  std::string_view text;
};
// Rows 4 to 6 are those of the Learn, Type and Speed options: the title ends row 1 and two empty
// lines follow, so the first option lands on row 4.
constexpr std::array kHelpLines{
    HelpLine{4, "- Type correct key when character sent"},
    HelpLine{5, "- Sends character entered by user"},
    HelpLine{6, "- Adjust sending speed"},
};
constexpr int kHelpColumn = 25;

void showHelp(TextScreen& screen) {
  for (const HelpLine& line : kHelpLines) {
    screen.placeCursor(line.row, kHelpColumn);
    screen.printLine(Text(line.text));
  }
}

}  // namespace

TrainerScreen mainMenu(TrainerContext& trainer) {
  TextScreen& screen = trainer.screen;
  drawTitle(screen, 25, "Keyclack By: QOVRIN");
  endLines(screen, 2);
  for (std::string_view option : kMenuOptions) screen.printLine(Text(option));
  endLines(screen, 1);
  const Text answer = upperCase(trainer.input.readLine("Select One: "));

  if (answer == "H") {
    showHelp(screen);
    return TrainerScreen::Menu;
  }
  if (answer == "L") return TrainerScreen::Learn;
  if (answer == "T") return TrainerScreen::Type;
  if (answer == "S") return TrainerScreen::Speed;
  if (answer == "E") return TrainerScreen::Exit;
  // An empty or unknown answer draws the menu again.
  return TrainerScreen::Menu;
}

void runTrainer(TrainerContext& trainer) {
  // Choice 1 plays "T45", so a tempo is set before any activity sounds a character.
  trainer.player.playPattern(tempoPattern(1));
  trainer.keyboardLock.setCapsLock(true);
  trainer.screen.clearScreen();
  for (;;) {
    switch (mainMenu(trainer)) {
      case TrainerScreen::Menu:
        break;
      case TrainerScreen::Learn:
        learnDrill(trainer);
        break;
      case TrainerScreen::Type:
        typeSender(trainer);
        break;
      case TrainerScreen::Speed:
        speedMenu(trainer);
        break;
      case TrainerScreen::Exit:
        // No break is needed, as signOff never returns.
        signOff(trainer);
    }
  }
}

}  // namespace keyclack
