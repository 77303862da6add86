/*
 * Runs the listening drill: each turn plays a randomly drawn character, reads an answer and scores
 * it by character number, until the answer is the exit character alone.
 */
#include "trainer/morse_table.h"
#include "trainer/screens.h"
#include "trainer/trainer.h"

namespace keyclack {
namespace {

// The character number of an answer that is exactly one of the 36 characters, else 0.
float answerNumber(const Text& answer) {
  // 0 lies outside the drawn range of 1 to 36, so an empty or longer answer is always wrong.
  if (answer.size() != 1) return 0.0f;
  return static_cast<float>(characterNumberOf(answer[0]));
}

}  // namespace

void learnDrill(TrainerContext& trainer) {
  TextScreen& screen = trainer.screen;
  for (;;) {
    drawActivityHead(screen, "Learn Characters");
    const float drawnNumber = drawCharacterNumber(trainer.random, trainer.clock);
    trainer.player.playPattern(patternOfNumber(static_cast<int>(drawnNumber)));
    const Text answer = upperCase(trainer.input.readLine("What Letter: "));
    endLines(screen, 2);
    if (answer == Text(1, kExitCharacter)) return;
    if (answerNumber(answer) == drawnNumber) {
      screen.printLine("Correct! [Press Enter To Continue]");
    } else {
      screen.printLine("Wrong [Press Enter To Continue]");
    }
    // This line's text is dropped, so an exit character typed here does not leave the drill.
    trainer.input.readLine(Text());
  }
}

}  // namespace keyclack
