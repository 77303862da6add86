/*
 * Wraps each kind of stop in a ProgramStop throw; only a run-time error carries a location, looked
 * up from its step.
 */
#include "base/errors.h"

namespace keyclack {

void raiseRunTimeError(ErrorCode code, RaisingStep step) {
  throw ProgramStop(StopKind::RunTimeError, code, locationOf(step));
}

void stopOnBreak() { throw ProgramStop(StopKind::UserBreak, error::kBreak, {}); }

void endProgram() { throw ProgramStop(StopKind::NormalEnd, 0, {}); }

void failStartup(ErrorCode code) { throw ProgramStop(StopKind::StartupFailure, code, {}); }

}  // namespace keyclack
