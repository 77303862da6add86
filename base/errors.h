// The one way a component reports what it cannot handle, and the stops that end the run.
// Every stop is thrown as ProgramStop and caught only by startProgram, which reports and ends.
#pragma once

#include <cstdint>
#include <exception>

#include "base/raising_steps.h"

namespace keyclack {

// High byte: message class; low byte: number within the class. 0 means no error.
using ErrorCode = std::uint16_t;

constexpr ErrorCode makeErrorCode(std::uint8_t messageClass, std::uint8_t number) {
  return static_cast<ErrorCode>((messageClass << 8) | number);
}
constexpr std::uint8_t errorClass(ErrorCode code) { return static_cast<std::uint8_t>(code >> 8); }
constexpr std::uint8_t errorNumber(ErrorCode code) {
  return static_cast<std::uint8_t>(code & 0xFF);
}

namespace error {
constexpr std::uint8_t kRunTimeClass = 0x10;
constexpr std::uint8_t kReportClass = 0x80;
constexpr std::uint8_t kStartupClass = 0x98;
// Faults of the lowest layer; a report form of their own.
constexpr std::uint8_t kLowLevelClass = 0x9A;

constexpr ErrorCode kIllegalFunctionCall = makeErrorCode(kRunTimeClass, 5);
constexpr ErrorCode kOverflow = makeErrorCode(kRunTimeClass, 6);
constexpr ErrorCode kOutOfMemory = makeErrorCode(kRunTimeClass, 7);
constexpr ErrorCode kDivisionByZero = makeErrorCode(kRunTimeClass, 11);
constexpr ErrorCode kTypeMismatch = makeErrorCode(kRunTimeClass, 13);
constexpr ErrorCode kOutOfStringSpace = makeErrorCode(kRunTimeClass, 14);
constexpr ErrorCode kInputPastEndOfFile = makeErrorCode(kRunTimeClass, 62);
constexpr ErrorCode kUnprintableError = makeErrorCode(kRunTimeClass, 255);

constexpr ErrorCode kRedoFromStart = makeErrorCode(kReportClass, 0);
constexpr ErrorCode kHitAnyKey = makeErrorCode(kReportClass, 7);
constexpr ErrorCode kLocationIn = makeErrorCode(kReportClass, 8);
constexpr ErrorCode kLocationModule = makeErrorCode(kReportClass, 11);
constexpr ErrorCode kLocationAtAddress = makeErrorCode(kReportClass, 12);
constexpr ErrorCode kBreak = makeErrorCode(kReportClass, 13);

constexpr ErrorCode kRequiresNewerPlatform = makeErrorCode(kStartupClass, 0);
constexpr ErrorCode kMemoryArenaError = makeErrorCode(kStartupClass, 3);
constexpr ErrorCode kFarHeapCorrupt = makeErrorCode(kStartupClass, 4);

// The catalogue holds every fixed text of the system, these among them, though nothing on
// this platform raises them.
constexpr ErrorCode kFloatingPointNotLoaded = makeErrorCode(kLowLevelClass, 2);
constexpr ErrorCode kIntegerDivideByZero = makeErrorCode(kLowLevelClass, 3);
constexpr ErrorCode kLowLevelHead = makeErrorCode(kLowLevelClass, 255);
}  // namespace error

enum class StopKind : std::uint8_t {
  NormalEnd,
  UserBreak,
  RunTimeError,
  StartupFailure,
};

class ProgramStop : public std::exception {
 public:
  ProgramStop(StopKind kind, ErrorCode code, CodeLocation location)
      : kind_(kind), code_(code), location_(location) {}
  StopKind kind() const { return kind_; }
  ErrorCode code() const { return code_; }
  CodeLocation location() const { return location_; }
  const char* what() const noexcept override { return "keyclack program stop"; }

 private:
  StopKind kind_;
  ErrorCode code_;
  CodeLocation location_;
};

// None of these return. While line input's conversion trap is set, it catches the
// RunTimeError kind itself (and only that kind); everything else reaches startProgram.
[[noreturn]] void raiseRunTimeError(ErrorCode code, RaisingStep step);
[[noreturn]] void stopOnBreak();
[[noreturn]] void endProgram();
[[noreturn]] void failStartup(ErrorCode code);

}  // namespace keyclack
