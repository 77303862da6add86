#include "base/errors.h"

namespace keyclack {

void raiseRunTimeError(ErrorCode code, RaisingStep step) {
  throw ProgramStop(StopKind::RunTimeError, code, locationOf(step));
}

void stopOnBreak() { throw ProgramStop(StopKind::UserBreak, error::kBreak, {}); }

void endProgram() { throw ProgramStop(StopKind::NormalEnd, 0, {}); }

void failStartup(ErrorCode code) { throw ProgramStop(StopKind::StartupFailure, code, {}); }

void lowLevelFault(std::uint8_t number) {
  throw ProgramStop(StopKind::LowLevelFault, makeErrorCode(error::kLowLevelClass, number), {});
}

}  // namespace keyclack
