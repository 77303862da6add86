// Every step that can raise a run-time error, and where a report says it failed. A report
// shows the location as SSSS:OOOO: the segment names the subsystem, the offset counts the
// step within it from 1, in the order of this table. Read a report's address here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace keyclack {

struct CodeLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const CodeLocation&, const CodeLocation&) = default;
};

namespace segment {
constexpr std::uint16_t kSound = 0x0B20;
constexpr std::uint16_t kConsole = 0x0C30;
constexpr std::uint16_t kProgram = 0x0D40;
}  // namespace segment

// In table order: each enumerator is its row.
enum class RaisingStep : std::uint8_t {
  ToneStorage,
  UnknownCommand,
  MissingArgument,
  ArgumentOutOfRange,
  ForbiddenAccidental,
  BadArticulation,
  TooManyDigits,
  BadReference,
  UnknownVariable,
  ReferenceTypeMismatch,
  NestingTooDeep,
  LeftPartCount,
  RightPartCount,
  JoinTooLong,
  SetColorsRange,
  PlaceCursorRange,
  AnswerOutOfSpace,
  InputRanOut,
  TrainerOutOfMemory,
};

struct RaisingStepRow {
  RaisingStep step;
  std::uint16_t segment;
};

constexpr std::array kRaisingSteps{
    // 0B20: the tone output and the tone player.
    RaisingStepRow{RaisingStep::ToneStorage, segment::kSound},            // queue storage
    RaisingStepRow{RaisingStep::UnknownCommand, segment::kSound},         // not a command
    RaisingStepRow{RaisingStep::MissingArgument, segment::kSound},        // command without number
    RaisingStepRow{RaisingStep::ArgumentOutOfRange, segment::kSound},     // number out of range
    RaisingStepRow{RaisingStep::ForbiddenAccidental, segment::kSound},    // C-, B#, E#, F-
    RaisingStepRow{RaisingStep::BadArticulation, segment::kSound},        // M with no N L S F B
    RaisingStepRow{RaisingStep::TooManyDigits, segment::kSound},          // a fifth digit inside
    RaisingStepRow{RaisingStep::BadReference, segment::kSound},           // X or = bytes
    RaisingStepRow{RaisingStep::UnknownVariable, segment::kSound},        // handle not lent
    RaisingStepRow{RaisingStep::ReferenceTypeMismatch, segment::kSound},  // wrong kind
    RaisingStepRow{RaisingStep::NestingTooDeep, segment::kSound},         // X nested too deep
    // 0C30: the text operations, the text screen and line input.
    RaisingStepRow{RaisingStep::LeftPartCount, segment::kConsole},     // negative count
    RaisingStepRow{RaisingStep::RightPartCount, segment::kConsole},    // negative count
    RaisingStepRow{RaisingStep::JoinTooLong, segment::kConsole},       // result over 32767
    RaisingStepRow{RaisingStep::SetColorsRange, segment::kConsole},    // colour out of range
    RaisingStepRow{RaisingStep::PlaceCursorRange, segment::kConsole},  // row or column
    RaisingStepRow{RaisingStep::AnswerOutOfSpace, segment::kConsole},  // answer beyond the space
    RaisingStepRow{RaisingStep::InputRanOut, segment::kConsole},       // redirected input ended
    // 0D40: start-up and the stops.
    RaisingStepRow{RaisingStep::TrainerOutOfMemory, segment::kProgram},  // storage ran out
};

constexpr bool rowsInEnumeratorOrder() {
  for (std::size_t i = 0; i < kRaisingSteps.size(); ++i) {
    if (static_cast<std::size_t>(kRaisingSteps[i].step) != i) return false;
  }
  return true;
}
static_assert(rowsInEnumeratorOrder(), "one row per step, in the order of RaisingStep");

constexpr CodeLocation locationOf(RaisingStep step) {
  const auto row = static_cast<std::size_t>(step);
  const std::uint16_t segment = kRaisingSteps[row].segment;
  std::uint16_t offset = 1;
  for (std::size_t i = 0; i < row; ++i) {
    if (kRaisingSteps[i].segment == segment) ++offset;
  }
  return {segment, offset};
}

}  // namespace keyclack
