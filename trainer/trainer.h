// The trainer: start sequence, main menu and the four activities.
#pragma once

#include "base/platform_services.h"
#include "console/key_source.h"
#include "console/line_input.h"
#include "console/text_screen.h"
#include "sound/tone_player.h"
#include "trainer/random_draw.h"

namespace keyclack {

// What the trainer draws, reads, sounds and draws lots with; owned by the run-time services.
struct TrainerContext {
  TextScreen& screen;
  LineInput& input;
  TonePlayer& player;
  KeyboardLock& keyboardLock;
  RandomState& random;
  TimeSource& clock;
};

enum class TrainerScreen { Menu, Learn, Type, Speed, Exit };

// The grave accent leaves Learn and Type.
constexpr char kExitCharacter = '`';

// Runs the start sequence and the menu loop; the program ends through the stops only.
[[noreturn]] void runTrainer(TrainerContext& trainer);

// Draws the menu over what is on the screen, reads one answer and says where to go.
// Help is handled here and comes back as Menu.
TrainerScreen mainMenu(TrainerContext& trainer);
// Each returns when control goes back to the menu: Learn leaves the screen as it is,
// Type and Speed clear it first.
void learnDrill(TrainerContext& trainer);
void typeSender(TrainerContext& trainer);
void speedMenu(TrainerContext& trainer);
[[noreturn]] void signOff(TrainerContext& trainer);

}  // namespace keyclack
