// The editor of one typed line: the buffer, the edit position and the insert switch, and
// the echo that keeps the screen showing the line.
#pragma once

#include <cstdint>

#include "console/key_source.h"
#include "console/text.h"
#include "console/text_screen.h"

namespace keyclack {

// Typed characters gathered from keys already waiting, echoed as one rewrite.
constexpr int kMaxKeyGroup = 16;
// The longest line the editor takes: the longest answer.
constexpr int kMaxLineLength = 255;

// Trainer thread only. One editor per line: nothing carries over to the next.
class LineEditor {
 public:
  LineEditor(TextScreen& screen, KeySource& keys);

  // Edits from the text cursor until Enter and returns the line; the cursor is left at the
  // edit position. Blocks on the key source. Ctrl-C ends in stopOnBreak, redirected input
  // running out in "Input past end of file"; neither returns.
  Text editLine();

 private:
  void typeCharacters(const Text& group);
  void echoFrom(int firstChanged);
  void moveTo(int position);
  void settleCursor();
  int length() const;

  TextScreen& screen_;
  KeySource& keys_;
  Text line_;
  int position_ = 0;
  bool insert_ = false;
  // Where the screen cursor stands in the line, and how much of the line it shows.
  int shownPosition_ = 0;
  int shownLength_ = 0;
};

}  // namespace keyclack
