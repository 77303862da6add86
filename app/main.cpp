// Builds the Linux platform and hands it to the run-time services.
#include "platform/audio/audio_speaker.h"
#include "platform/system/linux_services.h"
#include "platform/terminal/terminal_display.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_session.h"
#include "program/startup.h"

int main() {
  using namespace keyclack;
  LinuxProcessServices process;
  LocalClock clock;
  StandardInputBytes standardInput;
  const std::unique_ptr<AudioSpeaker> speaker = openSpeaker();

  if (const auto session = TerminalSession::openControllingTerminal()) {
    const GlyphSet glyphs = glyphSetFromEnvironment();
    TerminalDisplay display(*session, glyphs);
    TerminalKeys keys(*session, inputEncodingFor(glyphs), &display);
    PlatformParts parts{display, &keys, keys, standardInput, *speaker, clock, process, *session};
    return startProgram(parts);
  }

  // No terminal at all: the trainer still runs from redirected input and sounds.
  NullDisplay display;
  NullKeyboardLock keyboardLock;
  NullConsoleModes consoleModes;
  PlatformParts parts{display,  nullptr, keyboardLock, standardInput,
                      *speaker, clock,   process,      consoleModes};
  return startProgram(parts);
}
