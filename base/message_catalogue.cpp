/*
 * Turns an error code into its fixed text by a linear search of a constant table, so the order of
 * the rows does not matter.
 */
#include "base/message_catalogue.h"

#include <array>

namespace keyclack {
namespace {

struct Message {
  ErrorCode code;
  std::string_view text;
};

constexpr std::array kMessages{
    Message{error::kIllegalFunctionCall, "Illegal function call"},
    Message{error::kOutOfMemory, "Out of memory"},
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
};

}  // namespace

std::string_view messageText(ErrorCode code) {
  // Class 0 is moved to the run-time class before the search: 0x0005 becomes 0x1005, "Illegal
  // function call".
  if (errorClass(code) == 0) code = makeErrorCode(error::kRunTimeClass, errorNumber(code));
  for (const Message& message : kMessages) {
    if (message.code == code) return message.text;
  }
  // The recursion ends after one step because the fallback code has its own row; removing that row
  // would make it endless.
  return messageText(error::kUnprintableError);
}

}  // namespace keyclack
