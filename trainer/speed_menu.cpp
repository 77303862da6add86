/*
 * Lists three speeds, reads one answer and plays the matching tempo pattern, then clears the
 * screen before the menu returns.
 */
#include <array>
#include <string_view>

#include "trainer/morse_table.h"
#include "trainer/screens.h"
#include "trainer/trainer.h"

namespace keyclack {
namespace {

constexpr std::array<std::string_view, 3> kSpeedOptions{
    " (1) Five WPM",
    " (2) Thirteen WPM",
    " (3) Twenty WPM",
};
constexpr std::array<std::string_view, 3> kSpeedAnswers{"1", "2", "3"};

}  // namespace

void speedMenu(TrainerContext& trainer) {
  TextScreen& screen = trainer.screen;
  screen.clearScreen();
  drawTitle(screen, 35, "Speed");
  endLines(screen, 2);
  for (std::string_view option : kSpeedOptions) screen.printLine(Text(option));
  // The answer is compared as typed: no upper-casing here.
  const Text answer = trainer.input.readLine("Select One: ");
  // Index i stands for choice i + 1: "2" matches at index 1 and plays "T120". An answer that
  // matches nothing plays nothing, so the tempo is left alone.
  for (std::size_t i = 0; i < kSpeedAnswers.size(); ++i) {
    if (answer == kSpeedAnswers[i])
      trainer.player.playPattern(tempoPattern(static_cast<int>(i) + 1));
  }
  screen.clearScreen();
}

}  // namespace keyclack
