#include "platform/terminal/terminal_console_modes.h"

#include <string_view>

#include "platform/terminal/terminal_answers.h"

namespace keyclack {

TerminalConsoleModes::TerminalConsoleModes(TerminalSession& session, TerminalKeys& keys,
                                           const TerminalProfile& profile, KeysRead keysRead)
    : session_(session),
      keys_(keys),
      // The linux console's cursor controls cannot be asked about.
      asks_(session.isTerminal() && profile.kind == TerminalKind::Xterm && profile.answers &&
            keysRead == KeysRead::Here) {}

void TerminalConsoleModes::takeOver() {
  session_.takeOver();
  StartAnswers answers;
  if (asks_) {
    answers = askAtStart(session_.coloursCursor(), [this](std::string_view questions) {
      return keys_.askTerminal(questions);
    });
  }
  session_.begin(answers);
  // Keys typed before the push came, and were read, in the common forms.
  keys_.setKeyForms(session_.keyboardProtocol() ? KeyForms::KeyboardProtocol : KeyForms::Common);
}

}  // namespace keyclack
