// Prompted line input with the PC-style line editor, reading keys from a KeySource.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/key_source.h"
#include "console/text.h"
#include "console/text_screen.h"

namespace keyclack {

// Bytes: 16-bit little-endian count of what follows, a flags byte, one type byte per item.
// Flags bit 0: prompt shown unchanged (else "? " follows). Bit 1: cursor stays after Enter.
// Type 3 is a text item.
struct InputRequest {
  std::array<std::uint8_t, 4> bytes;
};

// One text item, prompt unchanged, line ended after Enter.
constexpr InputRequest kTextAnswerRequest{{0x02, 0x00, 0x01, 0x03}};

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
  // Blocks on the key source. Every item is read as a text item.
  Text readLine(const Text& prompt, const InputRequest& request);

 private:
  Text convertItems(const Text& line, int itemCount, bool& wellFormed);

  TextScreen& screen_;
  KeySource& keys_;
  std::size_t stringSpaceBytes_;
};

}  // namespace keyclack
