// Builds the Linux platform and hands it to the run-time services.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/audio/audio_speaker.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/system/linux_services.h"
#include "platform/terminal/terminal_console_modes.h"
#include "platform/terminal/terminal_display.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_profile.h"
#include "platform/terminal/terminal_session.h"
#include "program/startup.h"

namespace {

// Sets a mistyped command line apart from status 1, which covers an unfit terminal and help or
// version text that could not be written.
constexpr int kUsageExitCode = 2;
// A terminal that cannot place its cursor would show the grid as a stream of escapes.
constexpr int kTerminalUnfitExitCode = 1;

constexpr std::string_view kUsage =
    "Usage: keyclack [--help | --version | --check-sound]\n"
    "\n"
    "A Morse code trainer for a text terminal with a speaker. With no arguments it\n"
    "draws its menu on the terminal and plays its tones; the menu offers Learn\n"
    "Characters, Type Characters, Speed, Help and Exit. A choice takes effect after\n"
    "Enter; the grave accent (`) leaves Learn and Type; Ctrl-C stops at any prompt.\n"
    "\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "      --check-sound  play a short tone through the device the trainer would use,\n"
    "                     say which, and exit (1 when no device answered)\n"
    "\n"
    "The terminal needs 80 columns and 25 rows. Environment: TERM names the\n"
    "terminal; LC_ALL, LC_CTYPE or LANG naming UTF-8 give the PC glyphs, any other\n"
    "locale plain ASCII stand-ins. KEYCLACK_AUDIO=pulse plays only through the sound\n"
    "server, =alsa only through ALSA's default device, =none silently; unset, the\n"
    "trainer tries the sound server, then ALSA, then goes on silently.\n"
    "\n"
    "See keyclack(1).\n";

enum class Request { Run, Help, Version, CheckSound, Unknown };

bool isRequest(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "--version" ||
         argument == "--check-sound";
}

// The trainer takes no arguments but the two that every tool answers, and the sound check.
Request requestOf(int argc, char** argv, std::string_view& unknown) {
  if (argc < 2) return Request::Run;
  const std::string_view first = argv[1];
  if (argc == 2 && isRequest(first)) {
    if (first == "--version") return Request::Version;
    return first == "--check-sound" ? Request::CheckSound : Request::Help;
  }
  unknown = isRequest(first) ? argv[2] : first;
  return Request::Unknown;
}

// What the speaker tries, in the user's words.
const char* devicesTried(keyclack::AudioBackEnd backEnd) {
  switch (backEnd) {
    case keyclack::AudioBackEnd::Pulse:
      return "the sound server";
    case keyclack::AudioBackEnd::Alsa:
      return "ALSA's default device";
    default:
      return "the sound server, then ALSA's default device";
  }
}

const char* deviceNamed(const char* device) {
  if (device == nullptr) return "no device";
  return std::string_view(device) == "pulse" ? "the sound server (pulse)"
                                             : "ALSA's default device (alsa)";
}

// Said once, after the terminal is given back: the trainer goes on silently, rightly, but the
// user should know why nothing was heard.
void sayWhenNoSoundPlayed(const keyclack::Speaker& speaker, keyclack::AudioBackEnd backEnd) {
  const keyclack::AudioCounters counters = speaker.counters();
  if (counters.deviceOpens > 0 || counters.deviceFailures == 0) return;
  std::fprintf(stderr,
               "keyclack: no sound was played: no device answered (tried %s); %s=pulse or "
               "=alsa chooses one, and keyclack --check-sound tries it\n",
               devicesTried(backEnd), keyclack::kAudioBackEndVariable);
}

// Plays a short tone through the device the trainer would use, as the trainer would: the
// speaker opens its device at a run's start, so a silent run first lets it open, and the
// tone is then heard whole.
int checkSound() {
  using namespace keyclack;
  using std::chrono::milliseconds;
  const AudioBackEnd backEnd = audioBackEndNamed(std::getenv(kAudioBackEndVariable));
  if (backEnd == AudioBackEnd::None) {
    std::fprintf(stderr, "keyclack: %s=none: no device to try\n", kAudioBackEndVariable);
    return 1;
  }
  const std::unique_ptr<Speaker> speaker = openSpeaker(backEnd);
  const std::uint64_t devicesToTry = backEnd == AudioBackEnd::Automatic ? 2 : 1;
  constexpr std::uint64_t kOpeningTicks = 175;  // about 0.3 s
  const ToneSegment opening[] = {{0, kOpeningTicks - 1, kSilenceDivisor}};
  speaker->speakerOn(opening);
  // An opening that takes long still comes in; one that every device refused does not.
  for (int waited = 0; waited < 3000 && !speaker->counters().deviceLive &&
                       speaker->counters().deviceFailures < devicesToTry;
       waited += 10) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  const AudioCounters before = speaker->counters();
  bool played = false;
  if (before.deviceLive) {
    // A, 880 Hz (the trainer's one note), for half a second.
    constexpr std::uint64_t kToneTicks = 291;
    constexpr std::uint16_t kToneDivisor = 1355;
    const ToneSegment tone[] = {{0, kToneTicks - 1, kToneDivisor},
                                {kToneTicks, kToneTicks + 29, kSilenceDivisor}};
    speaker->speakerOn(tone);
    speaker->awaitTick(kToneTicks + 29);
    const AudioCounters after = speaker->counters();
    played = after.deviceLive && after.deviceFailures == before.deviceFailures;
  }
  const AudioCounters end = speaker->counters();
  speaker->shutdown();
  if (!played) {
    std::fprintf(stderr,
                 "keyclack: no sound device answered (tried %s); %s=pulse or =alsa chooses "
                 "one\n",
                 devicesTried(backEnd), kAudioBackEndVariable);
    return 1;
  }
  std::printf("keyclack: played a tone of 880 Hz for half a second through %s\n",
              deviceNamed(end.device));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int runTrainerOnThisMachine() {
  using namespace keyclack;
  const TerminalProfile profile = terminalProfileFromEnvironment();
  LinuxProcessServices process;
  const auto session = TerminalSession::openControllingTerminal(profile);
  if (session && !profile.showsScreen) {
    std::fprintf(stderr, "keyclack: this terminal (TERM=%s) cannot show the trainer's screen\n",
                 profile.term.c_str());
    return kTerminalUnfitExitCode;
  }

  LocalClock clock;
  StandardInputBytes standardInput;
  const AudioBackEnd backEnd = audioBackEndNamed(std::getenv(kAudioBackEndVariable));
  const std::unique_ptr<Speaker> speaker = openSpeaker(backEnd);

  if (session) {
    const GlyphSet glyphs = glyphSetFromEnvironment();
    TerminalDisplay display(*session, glyphs, profile.colours);
    TerminalKeys keys(*session, inputEncodingFor(glyphs), monotonicMs, profile.keys);
    TerminalConsoleModes consoleModes(*session, keys, profile,
                                      process.inputIsConsole()
                                          ? TerminalConsoleModes::KeysRead::Here
                                          : TerminalConsoleModes::KeysRead::Elsewhere);
    // A size change, or the terminal taken back after a stop, redraws the whole screen.
    session->setResizeListener(&display);
    PlatformParts parts{display,  &keys, keys,    standardInput, *speaker,
                        *speaker, clock, process, consoleModes};
    const int exitCode = startProgram(parts);
    session->setResizeListener(nullptr);
    sayWhenNoSoundPlayed(*speaker, backEnd);
    return exitCode;
  }

  // No terminal at all: the trainer still runs from redirected input and sounds.
  NullDisplay display;
  NullKeyboardLock keyboardLock;
  NullConsoleModes consoleModes;
  PlatformParts parts{display,  nullptr, keyboardLock, standardInput, *speaker,
                      *speaker, clock,   process,      consoleModes};
  const int exitCode = startProgram(parts);
  sayWhenNoSoundPlayed(*speaker, backEnd);
  return exitCode;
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
    case Request::CheckSound:
      return checkSound();
    case Request::Unknown:
      std::fprintf(stderr, "keyclack: unknown argument '%.*s'; try 'keyclack --help'\n",
                   static_cast<int>(unknown.size()), unknown.data());
      return kUsageExitCode;
  }
  return kUsageExitCode;
}
