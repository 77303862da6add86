/*
 * Looks up report texts by scanning a compile-time table for the first row whose code matches. The
 * returned views point at string literals, so they stay valid for the whole run and nobody frees
 * them.
 */
#include "base/message_catalogue.h"

#include <array>

namespace keyclack {
namespace {

struct Message {
  ErrorCode code;
  std::string_view text;
};

// Row order does not affect lookup, since no code appears twice. Leading and trailing spaces and
// line breaks are returned as written.
constexpr std::array kMessages{
    Message{error::kIllegalFunctionCall, "Illegal function call"},
    Message{error::kOverflow, "Overflow"},
    Message{error::kOutOfMemory, "Out of memory"},
    Message{error::kDivisionByZero, "Division by zero"},
    Message{error::kTypeMismatch, "Type mismatch"},
    Message{error::kOutOfStringSpace, "Out of string space"},
    Message{error::kInputPastEndOfFile, "Input past end of file"},
    Message{error::kUnprintableError, "Unprintable error"},
    Message{error::kRedoFromStart, "Redo from start"},
    Message{error::kHitAnyKey, "Hit any key to return to system"},
    Message{error::kLocationIn, " in "},
    Message{error::kLocationModule, "module "},
    Message{error::kLocationAtAddress, " at address "},
    Message{error::kBreak, "*Break*"},
    Message{error::kRequiresNewerPlatform, "Requires DOS 2.10 or later"},
    Message{error::kMemoryArenaError, "DOS memory-arena error"},
    Message{error::kFarHeapCorrupt, "Far heap corrupt"},
    Message{error::kFloatingPointNotLoaded, "R6002\r\n- floating point not loaded\r\n"},
    Message{error::kIntegerDivideByZero, "R6003\r\n- integer divide by 0\r\n"},
    Message{error::kLowLevelHead, "\r\nrun-time error "},
};

}  // namespace

std::string_view messageText(ErrorCode code) {
  // A bare number moves into the run-time class: 0x0006 becomes 0x1006 and finds "Overflow".
  if (errorClass(code) == 0) code = makeErrorCode(error::kRunTimeClass, errorNumber(code));
  for (const Message& message : kMessages) {
    if (message.code == code) return message.text;
  }
  // This recursion ends after one step only because kUnprintableError has its own row; without
  // that row it would never end.
  return messageText(error::kUnprintableError);
}

}  // namespace keyclack
