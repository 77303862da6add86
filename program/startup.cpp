/*
 * Runs the trainer between a start-up that takes over the platform step by step and a termination
 * that gives it back. startProgram builds TakenOver, startUp sets flags in it on the way, and
 * terminate reads them to undo only what was reached. A stop travels as a thrown ProgramStop to
 * the catch that calls terminate, which writes the report, shuts down the sound, may wait for a
 * key, and then hands back the screen, console modes and device errors.
 */
#include "program/startup.h"

#include <cstdio>
#include <new>
#include <optional>

#include "base/message_catalogue.h"
#include "program/tone_beep_gate.h"
#include "sound/tone_output.h"
#include "sound/tone_player.h"
#include "trainer/random_draw.h"

namespace keyclack {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Writes report texts byte by byte to standard output, keeping the text screen's cursor
// in step with the console's after each line end. A device error ends the writing.
class ReportWriter {
 public:
  // Without a console on standard output the screen is dropped, since bytes sent elsewhere do not
  // move its cursor.
  ReportWriter(ProcessServices& process, TextScreen* screen, bool outputIsConsole)
      : process_(process), screen_(outputIsConsole ? screen : nullptr) {}

  void write(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (failed_) return;
      if (!process_.writeOutputByte(static_cast<std::uint8_t>(text[i]))) {
        failed_ = true;
        return;
      }
      // Carriage return is passed over so that a CR LF pair counts as one line end.
      if (!screen_ || text[i] == '\r') continue;
      // The text screen keeps the console's cursor: the hand-back puts it there.
      if (text[i] == '\n') {
        screen_->followReportLineEnd();
      } else {
        screen_->followReportCharacter();
      }
    }
  }
  void lineEnd() { write(kLineEnd); }
  bool failed() const { return failed_; }

 private:
  ProcessServices& process_;
  TextScreen* screen_;
  bool failed_ = false;
};

char hexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// 0x1A2F is shifted to 0x1, 0x1A, 0x1A2 and 0x1A2F, and hexDigit keeps the low four bits of each,
// giving "1A2F"; leading zeros stay.
void writeHex4(ReportWriter& out, std::uint16_t value) {
  const char digits[4] = {hexDigit(value >> 12), hexDigit(value >> 8), hexDigit(value >> 4),
                          hexDigit(value)};
  out.write(std::string_view(digits, 4));
}

void writeErrorReport(ReportWriter& out, const ProgramStop& stop) {
  out.lineEnd();
  out.write(messageText(stop.code()));
  // Errors of the start-up class and above are reported without a location.
  if (errorClass(stop.code()) < error::kStartupClass) {
    out.write(messageText(error::kLocationIn));
    out.write(messageText(error::kLocationModule));
    out.write(kModuleName);
    out.write(messageText(error::kLocationAtAddress));
    writeHex4(out, stop.location().segment);
    out.write(":");
    writeHex4(out, stop.location().offset);
  }
  out.lineEnd();
}

// Everything start-up takes over, in the order termination gives it back.
struct TakenOver {
  // Members are built in the order they are declared, so toneOutput must stand before the gate,
  // screen and player that are given it.
  explicit TakenOver(PlatformParts& parts)
      : platform(parts),
        toneOutput(parts.speaker, parts.tickClock),
        beepGate(toneOutput),
        screen(parts.display, beepGate),
        player(toneOutput),
        stdinKeys(parts.standardInput) {}

  PlatformParts& platform;
  ToneOutput toneOutput;
  ToneBeepGate beepGate;
  TextScreen screen;
  TonePlayer player;
  StandardInputKeys stdinKeys;
  RandomState random;
  std::optional<LineInput> input;

  bool inputIsConsole = false;
  bool outputIsConsole = false;
  bool consoleTaken = false;
  bool toneOutputReady = false;
  bool trainerStarted = false;
};

void startUp(TakenOver& taken) {
  ProcessServices& process = taken.platform.process;
  const PlatformVersion version = process.platformVersion();
  // Nothing is taken yet, so terminate writes nothing and gives nothing back.
  if (version.major < 2) throw ProgramStop(StopKind::NormalEnd, 0, {});  // returns silently
  if (version.major == 2 && version.minor < kRequiredVersion.minor) {
    failStartup(error::kRequiresNewerPlatform);
  }

  // True only with console keys present, which lets pauseForKey use the pointer unchecked.
  taken.inputIsConsole = process.inputIsConsole() && taken.platform.consoleKeys != nullptr;
  taken.outputIsConsole = process.outputIsConsole();
  process.takeOverDeviceErrors();
  taken.platform.consoleModes.takeOver();
  // Set before the tone storage is asked for: if that throws, the console is still given back
  // while the tone shutdown is skipped.
  taken.consoleTaken = true;

  taken.toneOutput.initToneOutput();  // "Out of memory" when the storage cannot be had
  taken.toneOutputReady = true;

  KeySource& lineKeys = taken.inputIsConsole ? *taken.platform.consoleKeys : taken.stdinKeys;
  taken.input.emplace(taken.screen, lineKeys);
  taken.random = RandomState();

  taken.toneOutput.stopOutput();
  taken.player.resetToneSettings();
}

void pauseForKey(TakenOver& taken, ReportWriter& out) {
  KeySource& keys = *taken.platform.consoleKeys;
  out.lineEnd();
  out.write(messageText(error::kHitAnyKey));
  taken.platform.process.shortWait();
  // Discarding after the wait means a key pressed before or during it cannot answer the prompt.
  keys.discardWaitingKeys();
  keys.nextKey();
  out.lineEnd();
}

int terminate(TakenOver& taken, const ProgramStop& stop) {
  ReportWriter out(taken.platform.process, taken.trainerStarted ? &taken.screen : nullptr,
                   taken.outputIsConsole);

  ErrorCode errorCode = 0;
  bool pause = false;
  switch (stop.kind()) {
    case StopKind::NormalEnd:
      break;
    case StopKind::UserBreak:
      if (taken.platform.consoleKeys) taken.platform.consoleKeys->discardWaitingKeys();
      errorCode = error::kBreak;
      out.write(messageText(error::kBreak));
      pause = true;
      break;
    case StopKind::RunTimeError:
      errorCode = stop.code();
      writeErrorReport(out, stop);
      pause = true;
      break;
    case StopKind::StartupFailure:
      errorCode = stop.code();
      writeErrorReport(out, stop);
      break;
  }

  // The termination sequence proper: sound first, so that nothing plays through the pause.
  if (taken.toneOutputReady) taken.toneOutput.shutdownToneOutput();
  // A start-up failure never pauses; a break or run-time error does so only with a console on both
  // sides and its report written.
  if (pause && errorCode != 0 && taken.inputIsConsole && taken.outputIsConsole && !out.failed()) {
    pauseForKey(taken, out);
  }

  // Comes after the prompt, whose characters still move the cursor that the screen hands back.
  if (taken.trainerStarted) taken.screen.handBack();
  if (taken.consoleTaken) {
    taken.platform.consoleModes.giveBack();
    taken.platform.process.restoreDeviceErrors();
  }
  return 0;
}

}  // namespace

int startProgram(PlatformParts& platform, TrainerEntry trainer) {
  TakenOver taken(platform);
  try {
    try {
      startUp(taken);
      TrainerContext context{taken.screen,          *taken.input, taken.player,
                             platform.keyboardLock, taken.random, platform.clock};
      taken.trainerStarted = true;
      trainer(context);
      endProgram();
    } catch (const std::bad_alloc&) {
      // Raised from the inner handler so that the ProgramStop reaches the outer catch; a handler
      // on the same try would not see it.
      raiseRunTimeError(error::kOutOfMemory, RaisingStep::TrainerOutOfMemory);
    }
  } catch (const ProgramStop& stop) {
    return terminate(taken, stop);
  }
}

}  // namespace keyclack
