// The terminal keyboard: the terminal's input buffer is the keyboard queue, decoded into PC
// keys; Caps Lock is a lock held here and applied to the keys as they are handed on, allowing
// for the keyboard's own lock where the terminal tells it (the linux console, and each key of
// the keyboard protocol where that is pushed).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "console/key_source.h"
#include "platform/terminal/glyph_set.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_session.h"

namespace keyclack {

// Trainer thread only.
class TerminalKeys final : public KeySource, public KeyboardLock {
 public:
  // Monotonic milliseconds, that the Esc timeout is measured on.
  using Clock = std::function<std::int64_t()>;

  // `keyStrings` are those of the terminal's description. A size change while keys are
  // awaited goes to the session's resize listener.
  TerminalKeys(TerminalSession& session, InputEncoding encoding, Clock nowMs,
               std::span<const KeyString> keyStrings = {});

  // Never blocks; an escape sequence still arriving (younger than the Esc timeout) is no key yet.
  bool keyWaiting() override;
  // Blocks in poll until a key is decoded, stopped as a job while the terminal is another
  // job's; a lost terminal ends the program as on SIGHUP.
  Key nextKey() override;
  // Flushes the terminal's input buffer and whatever was decoded from it.
  void discardWaitingKeys() override;
  void setCapsLock(bool on) override { capsLock_ = on; }

  // One round of the start's questions: written, then what the terminal sends read until its
  // device attributes answer, or kAnswerLimitMs. Keys typed meanwhile are decoded and wait for
  // nextKey(). Blocks up to the limit; called at the start, once the terminal is held.
  RoundAnswers askTerminal(std::string_view questions);
  // The forms the keys come in from here on (the keyboard protocol's, once it is pushed).
  void setKeyForms(KeyForms forms) { decoder_.setKeyForms(forms); }

 private:
  // Reads what the terminal has, at most one small chunk, so type-ahead stays queued there.
  void readAvailable();

  TerminalSession& session_;
  Clock nowMs_;
  KeyDecoder decoder_;
  bool capsLock_ = false;
  int emptyReads_ = 0;
};

// The keyboard lock when there is no terminal keyboard to apply it to.
class NullKeyboardLock final : public KeyboardLock {
 public:
  void setCapsLock(bool) override {}
};

// The input encoding that goes with the display's glyphs.
inline InputEncoding inputEncodingFor(GlyphSet glyphs) {
  return glyphs == GlyphSet::Unicode ? InputEncoding::Utf8 : InputEncoding::Latin1;
}

}  // namespace keyclack
