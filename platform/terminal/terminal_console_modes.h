// The console's modes on a terminal, for the run: the session taken over, then the start's
// questions put to the terminal and read among the keys, then the start and restore bytes
// that the answers decide. The session gives it all back, on every way out.
#pragma once

#include <cstdint>

#include "base/platform_services.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_profile.h"
#include "platform/terminal/terminal_session.h"

namespace keyclack {

// Trainer thread only.
class TerminalConsoleModes final : public ConsoleModes {
 public:
  // Whether the trainer's keys are read from this terminal. Where they are not (standard
  // input redirected) the terminal is asked nothing, since nobody would read its answers:
  // they would be left to the shell.
  enum class KeysRead : std::uint8_t { Here, Elsewhere };

  TerminalConsoleModes(TerminalSession& session, TerminalKeys& keys, const TerminalProfile& profile,
                       KeysRead keysRead = KeysRead::Here);

  // Asks where the terminal's description says it answers: waits up to kAnswerLimitMs for the
  // answers, and twice as long again where an answered colour is checked.
  void takeOver() override;
  void giveBack() override { session_.giveBack(); }

 private:
  TerminalSession& session_;
  TerminalKeys& keys_;
  bool asks_;
};

// The console's modes when there is no terminal to hold them.
class NullConsoleModes final : public ConsoleModes {
 public:
  void takeOver() override {}
  void giveBack() override {}
};

}  // namespace keyclack
