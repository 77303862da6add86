// Builds the Linux platform and hands it to the run-time services.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/audio/audio_speaker.h"
#include "platform/system/linux_services.h"
#include "platform/system/monotonic_clock.h"
#include "platform/terminal/terminal_display.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_profile.h"
#include "platform/terminal/terminal_session.h"
#include "program/startup.h"

namespace {

constexpr int kUsageExitCode = 2;
// A terminal that cannot place its cursor would show the grid as a stream of escapes.
constexpr int kTerminalUnfitExitCode = 1;

constexpr std::string_view kUsage =
    "Usage: keyclack [--help | --version]\n"
    "\n"
    "A Morse code trainer for a text terminal with a speaker. With no arguments it\n"
    "draws its menu on the terminal and plays its tones; the menu offers Learn\n"
    "Characters, Type Characters, Speed, Help and Exit. A choice takes effect after\n"
    "Enter; the grave accent (`) leaves Learn and Type; Ctrl-C stops at any prompt.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "The terminal needs 80 columns and 25 rows. Environment: TERM names the\n"
    "terminal; LC_ALL, LC_CTYPE or LANG naming UTF-8 give the PC glyphs, any other\n"
    "locale plain ASCII stand-ins. KEYCLACK_AUDIO=pulse plays only through the sound\n"
    "server, =alsa only through ALSA's default device, =none silently; unset, the\n"
    "trainer tries the sound server, then ALSA, then goes on silently.\n"
    "\n"
    "See keyclack(1).\n";

enum class Request { Run, Help, Version, Unknown };

bool isRequest(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "--version";
}

// The trainer takes no arguments but one of the two that every tool answers.
Request requestOf(int argc, char** argv, std::string_view& unknown) {
  if (argc < 2) return Request::Run;
  const std::string_view first = argv[1];
  if (argc == 2 && isRequest(first)) return first == "--version" ? Request::Version : Request::Help;
  unknown = isRequest(first) ? argv[2] : first;
  return Request::Unknown;
}

int runTrainerOnThisMachine() {
  using namespace keyclack;
  const TerminalProfile profile = terminalProfileFromEnvironment();
  LinuxProcessServices process;
  const auto session = TerminalSession::openControllingTerminal(
      profile, process.inputIsConsole() ? TerminalSession::KeysRead::Here
                                        : TerminalSession::KeysRead::Elsewhere);
  if (session && !profile.showsScreen) {
    std::fprintf(stderr, "keyclack: this terminal (TERM=%s) cannot show the trainer's screen\n",
                 profile.term.c_str());
    return kTerminalUnfitExitCode;
  }

  LocalClock clock;
  StandardInputBytes standardInput;
  const std::unique_ptr<Speaker> speaker =
      openSpeaker(audioBackEndNamed(std::getenv(kAudioBackEndVariable)));

  if (session) {
    const GlyphSet glyphs = glyphSetFromEnvironment();
    TerminalDisplay display(*session, glyphs, profile.colours);
    TerminalKeys keys(*session, inputEncodingFor(glyphs), monotonicMs, profile.keys);
    PlatformParts parts{display,  &keys, keys,    standardInput, *speaker,
                        *speaker, clock, process, *session};
    return startProgram(parts);
  }

  // No terminal at all: the trainer still runs from redirected input and sounds.
  NullDisplay display;
  NullKeyboardLock keyboardLock;
  NullConsoleModes consoleModes;
  PlatformParts parts{display,  nullptr, keyboardLock, standardInput, *speaker,
                      *speaker, clock,   process,      consoleModes};
  return startProgram(parts);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything touches the terminal or the sound device.
  std::string_view unknown;
  switch (requestOf(argc, argv, unknown)) {
    case Request::Run:
      return runTrainerOnThisMachine();
    case Request::Help:
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Request::Version:
      std::printf("keyclack %s\n", KEYCLACK_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Request::Unknown:
      std::fprintf(stderr, "keyclack: unknown argument '%.*s'; try 'keyclack --help'\n",
                   static_cast<int>(unknown.size()), unknown.data());
      return kUsageExitCode;
  }
  return kUsageExitCode;
}
