#include <string_view>

#include "base/errors.h"
#include "trainer/morse_table.h"
#include "trainer/trainer.h"

namespace keyclack {
namespace {

constexpr std::string_view kSignOffText = "73 DE QOVRIN";
constexpr int kSignOffSpeed = 3;  // tempo 180, whatever the user chose
constexpr int kSignOffRow = 10;
constexpr int kSignOffColumn = 28;

}  // namespace

void signOff(TrainerContext& trainer) {
  trainer.keyboardLock.setCapsLock(false);
  TextScreen& screen = trainer.screen;
  screen.clearScreen();
  screen.placeCursor(kSignOffRow, kSignOffColumn);

  // Each character is printed after its tones; a space waits to be printed with the
  // character after it, and is never sounded.
  bool first = true;
  Text pending;
  for (char character : kSignOffText) {
    if (character == ' ') {
      pending = joinText(pending, Text(1, character));
      continue;
    }
    const std::string_view pattern = *patternOfCharacter(character);
    if (first) {
      trainer.player.playPattern(joinText(Text(tempoPattern(kSignOffSpeed)), Text(pattern)));
      first = false;
    } else {
      trainer.player.playPattern(pattern);
    }
    pending = joinText(pending, Text(1, character));
    screen.printText(pending);
    pending.clear();
  }
  endProgram();
}

}  // namespace keyclack
