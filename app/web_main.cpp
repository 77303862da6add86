// Builds the page's platform and hands it to the run-time services. The page calls
// keyclack_run for every start, the first and each one after the program has ended.
#include <emscripten.h>

#include "platform/web/browser_platform.h"
#include "program/startup.h"

extern "C" EMSCRIPTEN_KEEPALIVE int keyclack_run() {
  using namespace keyclack;
  BrowserView view;
  PageDisplay display(view);
  BrowserKeyQueue keyQueue;
  PageKeyboard keys(keyQueue);
  BrowserAudioLink audio;
  PageSpeaker speaker(audio);
  BrowserTimeOfDay clock;
  BrowserSleeper sleeper;
  PageServices process(display, sleeper);
  NoStandardInput standardInput;
  PageConsoleModes consoleModes;
  PlatformParts parts{display, &keys, keys,    standardInput, speaker,
                      speaker, clock, process, consoleModes};
  const int exitCode = startProgram(parts);
  reportProgramEnd(exitCode, process.transcriptText());
  return exitCode;
}
