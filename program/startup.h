// The program's entry below main(): start-up, the stops, and the one termination sequence.
#pragma once

#include "base/platform_services.h"
#include "console/key_source.h"
#include "console/standard_input_keys.h"
#include "console/text_display.h"
#include "sound/speaker_device.h"
#include "sound/tick_time_line.h"
#include "trainer/trainer.h"

namespace keyclack {

// The platform objects main() builds; all outlive startProgram.
struct PlatformParts {
  TextDisplay& display;
  KeySource* consoleKeys;  // null when there is no terminal
  KeyboardLock& keyboardLock;
  ByteSource& standardInput;
  SpeakerDevice& speaker;
  TickClock& tickClock;  // the speaker's own clock
  TimeSource& clock;
  ProcessServices& process;
  ConsoleModes& consoleModes;
};

using TrainerEntry = void (*)(TrainerContext&);

// The module name shown in run-time error locations.
constexpr std::string_view kModuleName = "KEYCLACK";
// The oldest platform the trainer starts on: its version check, and its report "Requires DOS
// 2.10 or later", are the trainer's own. On Linux the kernel's release stands in for the
// version; every kernel the C library runs on (3.2 and later) is past 2.10, so the check
// fails only where a platform says it is older, as the tests' fake can.
constexpr PlatformVersion kRequiredVersion{2, 10};

// Runs start-up, then the trainer, and ends through one of the stops; returns the exit code.
int startProgram(PlatformParts& platform, TrainerEntry trainer = runTrainer);

}  // namespace keyclack
