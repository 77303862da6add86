/*
 * Prints and sounds typed lines one character at a time, asking for another line until an exit
 * character is reached.
 */
#include "trainer/morse_table.h"
#include "trainer/screens.h"
#include "trainer/trainer.h"

namespace keyclack {

void typeSender(TrainerContext& trainer) {
  TextScreen& screen = trainer.screen;
  for (;;) {
    drawActivityHead(screen, "Type Characters");
    const Text text = upperCase(trainer.input.readLine("Enter Character(s): "));
    const float length = static_cast<float>(textLength(text));
    // Positions count from 1, so an empty line skips the loop and the question is asked again.
    for (float position = 1.0f; position <= length; position += 1.0f) {
      const Text character = characterAt(text, static_cast<int>(position));
      screen.printText(character);
      const char code = character[0];
      if (const auto pattern = patternOfCharacter(code)) {
        trainer.player.playPattern(*pattern);
      } else if (code == ' ') {
        trainer.player.playPattern(wordGapPattern());
      } else if (code == kExitCharacter) {
        // Acts only when its turn comes: "AB`C" sounds A and B, then leaves without C.
        screen.clearScreen();
        return;
      }
    }
  }
}

}  // namespace keyclack
