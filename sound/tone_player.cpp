#include "sound/tone_player.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "base/errors.h"

// Choices where the notation leaves room:
// - Arguments are range-checked as whole numbers, so a tempo of 300 or an octave of -1 is
//   error 5 rather than being cut to its low 8 bits.
// - A byte of 128 or more where a command is expected is error 5, like any unknown command.
// - References: type code 3 names a string, 2, 4 and 8 a number; the other codes below 9
//   name nothing a pattern can use and are error 13. A handle that the host never
//   registered is error 5. A number is rounded to the nearest integer, ties to even, and
//   must fit 16 bits.

namespace keyclack {
namespace {

constexpr std::size_t kPositionStackEntries = 6;
constexpr int kEnd = -1;

constexpr std::uint8_t kHighestOctave = 6;
constexpr std::uint8_t kLongestNoteLength = 64;
constexpr int kHighestNoteNumber = 84;
constexpr std::uint8_t kSlowestTempo = 32;
constexpr std::uint32_t kDurationUnitsPerWholeNoteAtTempo1 = 96000;

// Octave 6, C to B, in whole hertz.
constexpr std::array<std::uint16_t, 12> kOctave6PitchHz = {4186, 4435, 4699, 4978, 5274, 5588,
                                                           5920, 6272, 6645, 7040, 7459, 7902};

constexpr int kForbidden = -1;
struct LetterSemitones {
  int flat;
  int plain;
  int sharp;
};
// Semitones of the letters "A" to "G" with "-", plain and with "#" or "+".
constexpr std::array<LetterSemitones, 7> kLetterSemitones = {{
    {8, 9, 10},            // A
    {10, 11, kForbidden},  // B
    {kForbidden, 0, 1},    // C
    {1, 2, 3},             // D
    {3, 4, kForbidden},    // E
    {kForbidden, 5, 6},    // F
    {6, 7, 8},             // G
}};

namespace type_code {
constexpr std::uint8_t kInteger = 2;
constexpr std::uint8_t kString = 3;
constexpr std::uint8_t kSingle = 4;
constexpr std::uint8_t kDouble = 8;
constexpr std::uint8_t kFirstInvalid = 9;
}  // namespace type_code

[[noreturn]] void illegal(RaisingStep where) {
  raiseRunTimeError(error::kIllegalFunctionCall, where);
}

bool isLetter(int c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Rounds half up: the last bit shifted out is added back.
std::uint16_t pitchHz(int octave, int semitone) {
  const unsigned tableHz = kOctave6PitchHz[static_cast<std::size_t>(semitone)];
  const int shift = kHighestOctave - octave;
  if (shift == 0) return static_cast<std::uint16_t>(tableHz);
  return static_cast<std::uint16_t>((tableHz >> shift) + ((tableHz >> (shift - 1)) & 1u));
}

enum class Outcome { Done, QueueFull };

// The working state of one playPattern call.
class PatternReader {
 public:
  PatternReader(std::string_view pattern, PlayerSettings& settings, ToneOutput& output,
                const PatternVariables* variables)
      : settings_(settings), output_(output), variables_(variables) {
    push(pattern);
  }

  // Carries out commands until the pattern is finished (true) or the queue is full (false);
  // a command that found the queue full is left unread, to be read again.
  bool runCommands() {
    for (;;) {
      while (depth_ > 0 && peek() == kEnd) --depth_;
      if (depth_ == 0) return true;
      Entry& entry = top();
      const std::size_t noted = entry.position;
      if (command() == Outcome::QueueFull) {
        entry.position = noted;
        return false;
      }
    }
  }

  bool queuedThisCall = false;

 private:
  struct Entry {
    std::string_view text;
    std::size_t position = 0;
  };

  Entry& top() { return stack_[depth_ - 1]; }

  void push(std::string_view text) {
    if (depth_ == kPositionStackEntries)
      raiseRunTimeError(error::kOutOfMemory, RaisingStep::NestingTooDeep);
    stack_[depth_++] = {text, 0};
  }

  // The next character of the top entry after blanks, upper-cased; kEnd at its end.
  int peek() {
    Entry& entry = top();
    while (entry.position < entry.text.size() &&
           (entry.text[entry.position] == ' ' || entry.text[entry.position] == '\t')) {
      ++entry.position;
    }
    if (entry.position == entry.text.size()) return kEnd;
    const int c = static_cast<unsigned char>(entry.text[entry.position]);
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  }
  void take() { ++top().position; }

  Outcome command() {
    const int c = peek();
    take();
    if (c >= 'A' && c <= 'G') return note(c);
    switch (c) {
      case 'N':
        return numberedNote();
      case 'O':
        settings_.octave = static_cast<std::uint8_t>(argumentIn(0, kHighestOctave));
        return Outcome::Done;
      case '<':
        if (settings_.octave > 0) --settings_.octave;
        return Outcome::Done;
      case '>':
        if (settings_.octave < kHighestOctave) ++settings_.octave;
        return Outcome::Done;
      case 'L':
        settings_.noteLength = static_cast<std::uint8_t>(argumentIn(1, kLongestNoteLength));
        return Outcome::Done;
      case 'P':
        return pause();
      case 'T':
        settings_.tempo = static_cast<std::uint8_t>(argumentIn(kSlowestTempo, 255));
        return Outcome::Done;
      case 'M':
        modeCommand();
        return Outcome::Done;
      case 'X':
        push(stringReference());
        return Outcome::Done;
      default:
        illegal(RaisingStep::UnknownCommand);
    }
  }

  Outcome note(int letter) {
    const LetterSemitones& row = kLetterSemitones[static_cast<std::size_t>(letter - 'A')];
    int semitone = row.plain;
    const int accidental = peek();
    if (accidental == '#' || accidental == '+') {
      take();
      semitone = row.sharp;
    } else if (accidental == '-') {
      take();
      semitone = row.flat;
    }
    if (semitone == kForbidden) illegal(RaisingStep::ForbiddenAccidental);
    const std::uint16_t units = dotted(lengthUnits(noteLength()));
    return handNoteOver(units, pitchHz(settings_.octave, semitone));
  }

  Outcome numberedNote() {
    const int number = argumentIn(0, kHighestNoteNumber);
    const std::uint16_t units = dotted(lengthUnits(noteLength()));
    if (number == 0) return rest(units);
    return handNoteOver(units, pitchHz((number - 1) / 12, (number - 1) % 12));
  }

  Outcome pause() {
    const int length = argumentIn(0, kLongestNoteLength);
    if (length == 0) {
      dotted(0);
      return Outcome::Done;
    }
    return rest(dotted(lengthUnits(length)));
  }

  void modeCommand() {
    const int c = peek();
    if (c != kEnd) take();
    switch (c) {
      case 'N':
        settings_.articulation = Articulation::Normal;
        break;
      case 'L':
        settings_.articulation = Articulation::Legato;
        break;
      case 'S':
        settings_.articulation = Articulation::Staccato;
        break;
      case 'F':
        settings_.background = false;
        break;
      case 'B':
        settings_.background = true;
        break;
      default:
        illegal(RaisingStep::BadArticulation);
    }
  }

  // A note's own length, or noteLength when it gives none or 0.
  int noteLength() {
    const int length = digits();
    separator();
    if (length > kLongestNoteLength) illegal(RaisingStep::ArgumentOutOfRange);
    return length == 0 ? settings_.noteLength : length;
  }

  std::uint16_t lengthUnits(int length) const {
    return static_cast<std::uint16_t>(kDurationUnitsPerWholeNoteAtTempo1 /
                                      (settings_.tempo * static_cast<unsigned>(length)));
  }

  std::uint16_t dotted(std::uint16_t units) {
    std::uint16_t step = units;
    while (peek() == '.') {
      take();
      step /= 2;
      units = static_cast<std::uint16_t>(units + step);
    }
    return units;
  }

  int argumentIn(int lowest, int highest) {
    const int value = argument();
    if (value < lowest || value > highest) illegal(RaisingStep::ArgumentOutOfRange);
    return value;
  }

  int argument() {
    const int c = peek();
    if (c == kEnd || isLetter(c)) illegal(RaisingStep::MissingArgument);
    int value = 0;
    if (c == '=') {
      take();
      value = numericReference();
    } else {
      const bool negative = c == '-';
      if (c == '+' || c == '-') take();
      value = digits();
      if (negative) value = -value;
    }
    separator();
    return value;
  }

  // Up to four digits; a fifth only as the entry's last character. None reads as 0.
  int digits() {
    int value = 0;
    for (int count = 1; isDigit(peek()); ++count) {
      value = value * 10 + (peek() - '0');
      take();
      if (count == 5 && peek() != kEnd) illegal(RaisingStep::TooManyDigits);
    }
    return value;
  }

  void separator() {
    if (peek() == ';') take();
  }

  struct Reference {
    std::uint8_t typeCode;
    std::uint16_t handle;
  };

  // The three raw bytes after "X" or "=", with no blanks skipped.
  Reference reference() {
    Entry& entry = top();
    if (entry.text.size() - entry.position < 3) illegal(RaisingStep::BadReference);
    const auto byteAt = [&](std::size_t i) {
      return static_cast<std::uint8_t>(entry.text[entry.position + i]);
    };
    const Reference ref{byteAt(0), static_cast<std::uint16_t>(byteAt(1) | (byteAt(2) << 8))};
    entry.position += 3;
    if (ref.typeCode >= type_code::kFirstInvalid) illegal(RaisingStep::BadReference);
    return ref;
  }

  const PatternVariable& variable(std::uint16_t handle, VariableKind kind) {
    const PatternVariable* found = variables_ ? variables_->find(handle) : nullptr;
    if (!found) illegal(RaisingStep::UnknownVariable);
    if (found->kind != kind)
      raiseRunTimeError(error::kTypeMismatch, RaisingStep::ReferenceTypeMismatch);
    return *found;
  }

  std::string_view stringReference() {
    const Reference ref = reference();
    if (ref.typeCode != type_code::kString) {
      raiseRunTimeError(error::kTypeMismatch, RaisingStep::ReferenceTypeMismatch);
    }
    return variable(ref.handle, VariableKind::String).text;
  }

  int numericReference() {
    const Reference ref = reference();
    if (ref.typeCode != type_code::kInteger && ref.typeCode != type_code::kSingle &&
        ref.typeCode != type_code::kDouble) {
      raiseRunTimeError(error::kTypeMismatch, RaisingStep::ReferenceTypeMismatch);
    }
    const double rounded = std::nearbyint(variable(ref.handle, VariableKind::Number).value);
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) illegal(RaisingStep::ArgumentOutOfRange);
    return static_cast<int>(rounded);
  }

  Outcome handNoteOver(std::uint16_t units, std::uint16_t frequencyHz) {
    std::uint16_t sounding = units;
    std::uint16_t gap = 0;
    switch (settings_.articulation) {
      case Articulation::Normal:
        sounding = static_cast<std::uint16_t>(units * 7u / 8u);
        gap = units / 8;
        break;
      case Articulation::Staccato:
        sounding = static_cast<std::uint16_t>(units * 3u / 4u);
        gap = units / 4;
        break;
      case Articulation::Legato:
        break;
    }
    if (sounding == 0) sounding = 1;
    if (!pendingGap_) {
      if (output_.queueElement(ElementKind::NoteOrRest, sounding, frequencyHz) ==
          QueueAnswer::Full) {
        return Outcome::QueueFull;
      }
      queuedThisCall = true;
      pendingGap_ = true;
    }
    if (gap > 0 &&
        output_.queueElement(ElementKind::ArticulationGap, gap, 0) == QueueAnswer::Full) {
      return Outcome::QueueFull;
    }
    pendingGap_ = false;
    return Outcome::Done;
  }

  Outcome rest(std::uint16_t units) {
    if (output_.queueElement(ElementKind::NoteOrRest, units, 0) == QueueAnswer::Full) {
      return Outcome::QueueFull;
    }
    queuedThisCall = true;
    return Outcome::Done;
  }

  PlayerSettings& settings_;
  ToneOutput& output_;
  const PatternVariables* variables_;
  std::array<Entry, kPositionStackEntries> stack_{};
  std::size_t depth_ = 0;
  bool pendingGap_ = false;
};

}  // namespace

TonePlayer::TonePlayer(ToneOutput& output) : output_(output) {}

TonePlayer::TonePlayer(ToneOutput& output, const PatternVariables& variables)
    : output_(output), variables_(&variables) {}

void TonePlayer::playPattern(std::string_view pattern) {
  PatternReader reader(pattern, settings_, output_, variables_);
  for (;;) {
    const bool finished = reader.runCommands();
    // Not only the first time: a tick source starved of the trainer thread can play the
    // queue dry while a long pattern is still being queued, and what is queued after that
    // must start afresh rather than wait for ever. On a running output this does nothing.
    if (reader.queuedThisCall) output_.startOutput();
    if (finished) {
      if (!settings_.background) output_.waitForOutput();
      return;
    }
    output_.waitForRoom();
  }
}

void TonePlayer::resetToneSettings() { settings_ = PlayerSettings{}; }

}  // namespace keyclack
