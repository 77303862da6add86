// Prompted line input with the PC-style line editor, reading keys from a KeySource.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/key_source.h"
#include "console/text.h"
#include "console/text_screen.h"

namespace keyclack {

// How a line is asked for; every line is one text item. The trainer asks with the defaults.
struct InputRequest {
  bool showPromptUnchanged = true;    // else "? " follows the prompt
  bool keepCursorAfterEnter = false;  // else the line is ended after Enter
};

// The room the storage for texts has for the items of one line; far beyond any answer.
constexpr std::size_t kDefaultStringSpaceBytes = 32767;

// Trainer thread only.
class LineInput {
 public:
  // keys: the console keyboard, or standard input read byte by byte when it is redirected.
  // An answer longer than stringSpaceBytes is "Out of string space", caught by the
  // conversion trap and asked for again.
  LineInput(TextScreen& screen, KeySource& keys,
            std::size_t stringSpaceBytes = kDefaultStringSpaceBytes);

  // Returns only a well-formed answer; Ctrl-C stops the program through stopOnBreak.
  // Blocks on the key source.
  Text readLine(const Text& prompt, const InputRequest& request = {});

 private:
  Text convertItems(const Text& line, int itemCount, bool& wellFormed);

  TextScreen& screen_;
  KeySource& keys_;
  std::size_t stringSpaceBytes_;
};

}  // namespace keyclack
