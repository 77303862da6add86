/*
 * Runs the key loop that edits one line of text on the screen. Each key is looked up in one of two
 * tables to give an action; the action changes line_ and position_, and echoFrom or moveTo then
 * brings the screen into step. shownPosition_ and shownLength_ record what the screen holds, so an
 * edit must change line_ and position_ first and redraw afterwards. Plain typed characters bypass
 * the action switch and go in as groups through typeCharacters. Enter returns the line; Break and
 * the end of input leave through the error paths.
 */
#include "console/line_editor.h"

#include <array>
#include <optional>

#include "base/errors.h"

namespace keyclack {
namespace {

// The insert switch survives typing, Tab, Backspace, Delete, KeyLabels, Refuse and Ignore; cursor
// moves, DeleteToEnd, DeleteLine, Nothing, Enter and Break take it off.
enum class Action : std::uint8_t {
  Type,
  Enter,
  Backspace,
  Delete,
  Left,
  Right,
  Home,
  End,
  WordLeft,
  WordRight,
  DeleteToEnd,
  DeleteLine,
  ToggleInsert,
  Tab,
  KeyLabels,
  Nothing,  // takes the insert switch off and does nothing else
  Break,
  Refuse,  // the beep
  Ignore,  // no sound
};

struct CodeAction {
  std::uint8_t code;
  Action action;
};

// Every other character code is typed into the line; 0 and 253-255 included.
// 30 and 31 stand for the up and down arrows and are refused like them.
constexpr std::array kCharacterActions{
    CodeAction{2, Action::WordLeft},      CodeAction{3, Action::Break},
    CodeAction{5, Action::DeleteToEnd},   CodeAction{6, Action::WordRight},
    CodeAction{7, Action::Refuse},        CodeAction{8, Action::Backspace},
    CodeAction{9, Action::Tab},           CodeAction{10, Action::Nothing},
    CodeAction{11, Action::Home},         CodeAction{12, Action::Refuse},
    CodeAction{13, Action::Enter},        CodeAction{14, Action::End},
    CodeAction{18, Action::ToggleInsert}, CodeAction{20, Action::KeyLabels},
    CodeAction{21, Action::DeleteLine},   CodeAction{27, Action::DeleteLine},
    CodeAction{28, Action::Right},        CodeAction{29, Action::Left},
    CodeAction{30, Action::Refuse},       CodeAction{31, Action::Refuse},
};

// Both ends are inclusive, and a single key has first equal to last. The ranges in the table do
// not overlap, so their order does not matter.
struct ScanRange {
  std::uint8_t first;
  std::uint8_t last;
  Action action;
};

// Extended keys outside these ranges (F1-F12 among them) are ignored.
constexpr std::array kExtendedActions{
    ScanRange{scan::kLeft, scan::kLeft, Action::Left},
    ScanRange{scan::kRight, scan::kRight, Action::Right},
    ScanRange{scan::kHome, scan::kHome, Action::Home},
    ScanRange{scan::kEnd, scan::kEnd, Action::End},
    ScanRange{scan::kInsert, scan::kInsert, Action::ToggleInsert},
    ScanRange{scan::kDelete, scan::kDelete, Action::Delete},
    ScanRange{scan::kCtrlLeft, scan::kCtrlLeft, Action::WordLeft},
    ScanRange{scan::kCtrlRight, scan::kCtrlRight, Action::WordRight},
    ScanRange{scan::kCtrlEnd, scan::kCtrlEnd, Action::DeleteToEnd},
    ScanRange{scan::kUp, scan::kUp, Action::Refuse},
    ScanRange{scan::kDown, scan::kDown, Action::Refuse},
    ScanRange{scan::kPageUp, scan::kPageUp, Action::Refuse},
    ScanRange{scan::kPageDown, scan::kPageDown, Action::Refuse},
    ScanRange{scan::kCtrlHome, scan::kCtrlHome, Action::Refuse},
    ScanRange{scan::kCtrlPageUp, scan::kCtrlPageUp, Action::Refuse},
    ScanRange{scan::kCtrlPageDown, scan::kCtrlPageDown, Action::Refuse},
    ScanRange{scan::kShiftTab, scan::kShiftTab, Action::Refuse},
    ScanRange{scan::kAltQ, scan::kAltP, Action::Refuse},
    ScanRange{scan::kAltA, scan::kAltL, Action::Refuse},
    ScanRange{scan::kAltZ, scan::kAltM, Action::Refuse},
    ScanRange{scan::kAlt1, scan::kAlt0, Action::Refuse},
    ScanRange{scan::kShiftF1, scan::kAltF10, Action::Refuse},
    ScanRange{scan::kShiftF11, scan::kAltF12, Action::Refuse},
};

// Code 8 is Backspace as a control byte but Refuse as text, and 65 is in no entry, so it is typed.
// Among extended keys, 0x12 lies in 0x10..0x19 and is refused, while F1 (0x3B) falls between
// ranges and is ignored.
Action actionOf(const Key& key) {
  if (key.kind == KeyKind::Character) {
    for (const CodeAction& entry : kCharacterActions) {
      // A glyph typed as text (a pasted ♥, the § key) is no editing key: where its code is
      // one, the glyph is refused rather than acted on.
      if (entry.code == key.code) return key.text ? Action::Refuse : entry.action;
    }
    return Action::Type;
  }
  for (const ScanRange& range : kExtendedActions) {
    if (key.code >= range.first && key.code <= range.last) return range.action;
  }
  return Action::Ignore;
}

bool isTyped(const Key& key) {
  return key.kind == KeyKind::Character && actionOf(key) == Action::Type;
}

// ASCII letters and digits only: punctuation and codes above 127 separate words, so DON'T counts
// as two.
bool isWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

LineEditor::LineEditor(TextScreen& screen, KeySource& keys) : screen_(screen), keys_(keys) {}

// line_ is copied out on Enter and not cleared, so another call on the same object would go on
// with that text.
Text LineEditor::editLine() {
  // Text already on the row may have left the cursor pending past the last column.
  settleCursor();
  std::optional<Key> pending;
  for (;;) {
    Key key;
    if (pending) {
      // A key set aside by the grouping below is handled before any new one is read, which keeps
      // the keys in order.
      key = *pending;
      pending.reset();
    } else {
      screen_.showCursor(insert_ ? CursorLook::HalfBlock : CursorLook::Underline);
      key = keys_.nextKey();
      screen_.hideCursor();
    }

    // Must come before the lookup: actionOf would treat this kind as an extended key with code 0
    // and ignore it, and the loop would go on asking for keys.
    if (key.kind == KeyKind::EndOfInput) {
      moveTo(length());
      raiseRunTimeError(error::kInputPastEndOfFile, RaisingStep::InputRanOut);
    }

    if (isTyped(key)) {
      Text group(1, static_cast<char>(key.code));
      // Keys already waiting join the first, so that they are echoed in one go; keyWaiting keeps
      // nextKey from blocking here. With A, B and Enter typed ahead, AB is echoed as one group and
      // Enter becomes pending.
      while (static_cast<int>(group.size()) < kMaxKeyGroup && keys_.keyWaiting()) {
        const Key next = keys_.nextKey();
        if (!isTyped(next)) {
          pending = next;
          break;
        }
        group.push_back(static_cast<char>(next.code));
      }
      typeCharacters(group);
      continue;
    }

    switch (actionOf(key)) {
      // Not reached, since isTyped has taken these keys above; it keeps the switch complete.
      case Action::Type:
        break;
      case Action::Enter:
        insert_ = false;
        return line_;
      case Action::Backspace:
        if (position_ > 0) {
          line_.erase(static_cast<std::size_t>(--position_), 1);
          echoFrom(position_);
        } else if (!line_.empty()) {
          // At the start of the line Backspace removes the first character, as Delete would there.
          line_.erase(0, 1);
          echoFrom(0);
        }
        break;
      case Action::Delete:
        if (position_ < length()) {
          line_.erase(static_cast<std::size_t>(position_), 1);
          echoFrom(position_);
        }
        break;
      case Action::Left:
        insert_ = false;
        if (position_ > 0) moveTo(position_ - 1);
        break;
      case Action::Right:
        insert_ = false;
        if (position_ < length()) {
          moveTo(position_ + 1);
        } else {
          // At the end of the line Right adds a blank, or beeps if the line is full.
          typeCharacters(" ");
        }
        break;
      case Action::Home:
        insert_ = false;
        moveTo(0);
        break;
      case Action::End:
        insert_ = false;
        moveTo(length());
        break;
      case Action::WordLeft: {
        insert_ = false;
        // Skips separators, then the word before them: in "CQ DE K" from 6 it stops at 3, the D.
        int p = position_;
        while (p > 0 && !isWordCharacter(line_[static_cast<std::size_t>(p - 1)])) --p;
        while (p > 0 && isWordCharacter(line_[static_cast<std::size_t>(p - 1)])) --p;
        moveTo(p);
        break;
      }
      case Action::WordRight: {
        insert_ = false;
        // Skips the rest of this word, then the separators: in "CQ DE K" from 0 it passes 2 and
        // stops at 3. From the last word it runs to the end of the line.
        int p = position_;
        while (p < length() && isWordCharacter(line_[static_cast<std::size_t>(p)])) ++p;
        while (p < length() && !isWordCharacter(line_[static_cast<std::size_t>(p)])) ++p;
        moveTo(p);
        break;
      }
      case Action::DeleteToEnd:
        insert_ = false;
        if (position_ < length()) {
          line_.resize(static_cast<std::size_t>(position_));
          echoFrom(position_);
        }
        break;
      case Action::DeleteLine:
        insert_ = false;
        line_.clear();
        // Set before echoFrom, which leaves the cursor at position_.
        position_ = 0;
        echoFrom(0);
        break;
      case Action::ToggleInsert:
        insert_ = !insert_;
        break;
      case Action::Tab:
        // On a tab stop this is a full kTabWidth of blanks, never zero. With insert off the blanks
        // replace the characters they pass over.
        typeCharacters(Text(static_cast<std::size_t>(kTabWidth - position_ % kTabWidth), ' '));
        break;
      case Action::KeyLabels:
        screen_.toggleKeyLabels();
        break;
      case Action::Nothing:
        insert_ = false;
        break;
      case Action::Refuse:
        screen_.beep();
        break;
      case Action::Ignore:
        break;
      case Action::Break:
        insert_ = false;
        moveTo(length());
        stopOnBreak();  // does not return
    }
  }
}

// A group that does not fit is refused whole: the line stays as it was.
void LineEditor::typeCharacters(const Text& group) {
  const int count = static_cast<int>(group.size());
  // Overwriting lengthens the line only where the group runs past its end: length 5, position 3
  // and 4 characters give 7.
  const int newLength = insert_ ? length() + count : std::max(length(), position_ + count);
  if (newLength > kMaxLineLength) {
    screen_.beep();
    return;
  }
  const std::size_t at = static_cast<std::size_t>(position_);
  if (insert_) {
    line_.insert(at, group);
  } else {
    // The count is cut to what remains of the line: in that example 2 characters are replaced by
    // 4.
    line_.replace(at, std::min(group.size(), line_.size() - at), group);
  }
  const int firstChanged = position_;
  position_ += count;
  echoFrom(firstChanged);
}

// Back to the first change one cell at a time, the line rewritten from there, blanks over
// what it no longer covers, then back to the edit position.
void LineEditor::echoFrom(int firstChanged) {
  // Only moves back, so firstChanged must not lie right of shownPosition_.
  if (shownPosition_ > firstChanged) screen_.cursorBack(shownPosition_ - firstChanged);
  Text rewrite = line_.substr(static_cast<std::size_t>(firstChanged));
  if (shownLength_ > length())
    rewrite.append(static_cast<std::size_t>(shownLength_ - length()), ' ');
  if (!rewrite.empty()) screen_.echoText(rewrite);
  // Backspace at 2 in "ABCD" leaves "ACD" with position_ 1: the cursor goes back 1, "CD" and one
  // blank are written, and back is 1 + 3 - 1 = 3.
  const int back = firstChanged + static_cast<int>(rewrite.size()) - position_;
  if (back > 0) screen_.cursorBack(back);
  shownPosition_ = position_;
  shownLength_ = length();
  settleCursor();
}

// Moving right rewrites the cells passed over, so the cursor wraps and scrolls like output.
void LineEditor::moveTo(int position) {
  // Expects a position from 0 to length() and a screen that already shows line_. Going from 2 to 5
  // echoes characters 2, 3 and 4.
  if (position < shownPosition_) {
    screen_.cursorBack(shownPosition_ - position);
  } else if (position > shownPosition_) {
    screen_.echoText(line_.substr(static_cast<std::size_t>(shownPosition_),
                                  static_cast<std::size_t>(position - shownPosition_)));
  }
  position_ = position;
  shownPosition_ = position;
  settleCursor();
}

// The cursor never waits past column 80: it goes to column 1 of the next row, which then
// shows the character at the edit position (or a space at the end of the line).
void LineEditor::settleCursor() {
  if (screen_.cursorColumn() != kPendingColumn) return;
  screen_.echoCharacter(position_ < length() ? static_cast<std::uint8_t>(line_[position_]) : ' ');
  // The echo left the cursor one cell beyond the edit position. The extra blank at the end of the
  // line is not counted in shownLength_.
  screen_.cursorLeft();
}

int LineEditor::length() const { return static_cast<int>(line_.size()); }

}  // namespace keyclack
