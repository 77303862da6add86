/*
 * Predicts what each key does to an edited line and holds a fake display to the prediction.
 * ModelledKeys::nextKey shows every key to LineModel::take before the editor gets it; unless typed
 * characters are being gathered, take first checks the display against the effect of the earlier
 * keys, then gathers or applies the new one. begin resets the line, its position, insert switch
 * and longest length, while the beep count and the key-label flag run on across lines. When a line
 * is done, checkScreen compares the whole display, using a snapshot and scroll count from the
 * line's beginning.
 */
#include "tests/fuzz/line_model.h"

#include <algorithm>

#include "tests/fuzz/fuzz_check.h"

namespace keyclack::fuzz {
namespace {

constexpr int kLongestLine = 255;
constexpr std::size_t kGroupLimit = 16;
constexpr int kWindowRows = 24;
// Tab stops count from the start of the line, not from the screen column where the line starts.
constexpr int kTabStop = 8;

// Nothing and Ignore both leave the line alone, but apply takes the insert switch off for Nothing
// and keeps it for Ignore.
enum class Action {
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
  Nothing,
  Break,
  Beep,
  Ignore,
  RanOut,
};

bool inRange(std::uint8_t code, std::uint8_t first, std::uint8_t last) {
  return code >= first && code <= last;
}

Action codeAction(std::uint8_t code) {
  switch (code) {
    case 2:
      return Action::WordLeft;
    case 3:
      return Action::Break;
    case 5:
      return Action::DeleteToEnd;
    case 6:
      return Action::WordRight;
    case 8:
      return Action::Backspace;
    case 9:
      return Action::Tab;
    case 10:
      return Action::Nothing;
    case 11:
      return Action::Home;
    case 13:
      return Action::Enter;
    case 14:
      return Action::End;
    case 18:
      return Action::ToggleInsert;
    case 20:
      return Action::KeyLabels;
    case 21:
    case 27:
      return Action::DeleteLine;
    case 28:
      return Action::Right;
    case 29:
      return Action::Left;
    case 7:
    case 12:
      return Action::Beep;
    // The codes of the up and down arrows, which the table leaves out, go like those keys.
    case 30:
    case 31:
      return Action::Beep;
    default:
      return Action::Type;  // 0 and 253-255, which the table leaves open, are typed
  }
}

// The kind is settled before the code, because the same number means one thing as a character code
// and another as a scan code.
Action actionOf(const Key& key) {
  if (key.kind == KeyKind::EndOfInput) return Action::RanOut;
  if (key.kind == KeyKind::Character) {
    const Action action = codeAction(key.code);
    // A glyph that came as text is typed or refused, never an editing key.
    return key.text && action != Action::Type ? Action::Beep : action;
  }
  switch (key.code) {
    case scan::kLeft:
      return Action::Left;
    case scan::kRight:
      return Action::Right;
    case scan::kHome:
      return Action::Home;
    case scan::kEnd:
      return Action::End;
    case scan::kInsert:
      return Action::ToggleInsert;
    case scan::kDelete:
      return Action::Delete;
    case scan::kCtrlLeft:
      return Action::WordLeft;
    case scan::kCtrlRight:
      return Action::WordRight;
    case scan::kCtrlEnd:
      return Action::DeleteToEnd;
    case scan::kUp:
    case scan::kDown:
    case scan::kCtrlHome:
    case scan::kPageUp:
    case scan::kPageDown:
    case scan::kCtrlPageUp:
    case scan::kCtrlPageDown:
    case scan::kShiftTab:
      return Action::Beep;
  }
  const std::uint8_t code = key.code;
  // Each range covers one keyboard row and relies on scan codes following key order, not the
  // alphabet; for the same reason the digits run from 1 to 0.
  const bool altLetter = inRange(code, scan::kAltQ, scan::kAltP) ||
                         inRange(code, scan::kAltA, scan::kAltL) ||
                         inRange(code, scan::kAltZ, scan::kAltM);
  const bool altDigit = inRange(code, scan::kAlt1, scan::kAlt0);
  const bool shiftedFunction =
      inRange(code, scan::kShiftF1, scan::kAltF10) || inRange(code, scan::kShiftF11, scan::kAltF12);
  if (altLetter || altDigit || shiftedFunction) return Action::Beep;
  return Action::Ignore;  // F1-F12 and every other extended key
}

// Only ASCII letters and digits make words. Codes of 128 and up match no range whether char is
// signed or not, so they separate words as punctuation does.
bool isWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int linear(Place place) { return (place.row - 1) * kScreenColumns + (place.column - 1); }

}  // namespace

LineModel::LineModel(const testing::FakeDisplay& display, const testing::FakeBeepGate& gate,
                     const TextScreen& screen)
    : display_(display), gate_(gate), screen_(screen) {}

void LineModel::begin(Place start) {
  state_ = State::Editing;
  start_ = start;
  line_.clear();
  position_ = 0;
  insert_ = false;
  longest_ = 0;
  group_.clear();
}

// Wraps by counting cells from the top left: with the start in the last column of row 3, offset 1
// gives row 4, column 1.
Place LineModel::placeOf(int offset) const {
  const int at = linear(start_) + offset;
  return {at / kScreenColumns + 1, at % kScreenColumns + 1};
}

// The column comes from the TextScreen and can be one past the last column, so a caller that
// starts a line here must handle that case.
Place LineModel::cursorPlace() const {
  return {display_.cursor().row + scrolls(), screen_.cursorColumn()};
}

int LineModel::scrolls() const { return display_.calls().scrollUp; }

// A key after Enter is accepted only if onNextLine is set and calls begin; after Broken or RanOut
// no further key may be taken.
void LineModel::take(const Key& key, bool typedAhead) {
  if (state_ != State::Editing) {
    FUZZ_REQUIRE(state_ == State::Entered && onNextLine,
                 "the editor took a key after its line had ended (state %d)",
                 static_cast<int>(state_));
    onNextLine();
    FUZZ_REQUIRE(state_ == State::Editing, "no new line began");
  }
  // Typed characters are gathered while more are waiting, and shown together.
  const bool gathering = !group_.empty() && group_.size() < kGroupLimit && typedAhead;
  // The display may lag behind the model while a group grows, so only the hidden cursor is
  // required here. The group ends when no key was waiting, or at 16 characters, and the full check
  // resumes.
  if (gathering) {
    FUZZ_REQUIRE(display_.cursor().look == CursorLook::Hidden,
                 "the cursor shows while typed-ahead keys are gathered");
  } else {
    flushGroup();
    check(true);
  }
  if (actionOf(key) == Action::Type) {
    group_.push_back(static_cast<char>(key.code));
    return;
  }
  // Typed characters still gathered must enter the line first, since this key acts on the position
  // they leave behind.
  flushGroup();
  apply(key);
}

void LineModel::flushGroup() {
  if (group_.empty()) return;
  type(group_);
  group_.clear();
}

// Accepts or refuses the codes as a whole: overwriting 10 characters at the end of a 250-character
// line would make 260, so none is stored and there is one beep. Callers keep the position within
// the line.
void LineModel::type(const Text& codes) {
  const int length = static_cast<int>(line_.size());
  const int count = static_cast<int>(codes.size());
  const int newLength = insert_ ? length + count : std::max(length, position_ + count);
  if (newLength > kLongestLine) {
    ++beeps_;
    return;
  }
  const auto at = static_cast<std::size_t>(position_);
  if (insert_) {
    line_.insert(at, codes);
  } else {
    // Overwriting replaces only what exists and appends the rest: "XY" at position 3 of "abcd"
    // replaces one character and gives "abcXY".
    line_.replace(at, std::min(codes.size(), line_.size() - at), codes);
  }
  position_ += count;
  // Never shrinks within a line, so cells that a deletion vacated are still checked for blanks.
  longest_ = std::max(longest_, newLength);
}

void LineModel::apply(const Key& key) {
  const int length = static_cast<int>(line_.size());
  const Action action = actionOf(key);
  switch (action) {
    case Action::Backspace:
      if (position_ > 0) {
        line_.erase(static_cast<std::size_t>(--position_), 1);
      } else if (length > 0) {
        // At the start of the line Backspace removes the first character, as Delete would.
        line_.erase(0, 1);
      }
      return;
    case Action::Delete:
      if (position_ < length) line_.erase(static_cast<std::size_t>(position_), 1);
      return;
    case Action::ToggleInsert:
      insert_ = !insert_;
      return;
    case Action::Tab:
      // From position 5 this types 3 spaces, from position 8 a full 8. They overwrite or insert
      // like typed characters, and are refused together if the line would grow too long.
      type(Text(static_cast<std::size_t>(kTabStop - position_ % kTabStop), ' '));
      return;
    case Action::KeyLabels:
      // The model does not know what the bottom row shows from here on, so checkScreen skips that
      // row for good.
      keyLabelsTouched_ = true;
      return;
    case Action::Beep:
      ++beeps_;
      return;
    case Action::Ignore:
    case Action::Type:
      return;
    case Action::RanOut:
      position_ = length;
      state_ = State::RanOut;
      return;
    default:
      break;
  }

  // Every other key takes the insert switch off.
  insert_ = false;
  int p = position_;
  switch (action) {
    case Action::Enter:
      state_ = State::Entered;
      // Runs before the editor has received the Enter key, with the line and edit position as they
      // stood when it was pressed.
      if (onEntered) onEntered();
      return;
    case Action::Left:
      position_ = std::max(0, position_ - 1);
      return;
    case Action::Right:
      if (position_ < length) {
        ++position_;
      } else {
        // The insert switch is already off and the position is at the end, so this appends one
        // space, or beeps when the line is full.
        type(" ");
      }
      return;
    case Action::Home:
      position_ = 0;
      return;
    case Action::End:
      position_ = length;
      return;
    // In "ab, cd" this goes from 6 to 4, the start of "cd", and from 4 over the blank and comma to
    // 0.
    case Action::WordLeft:
      while (p > 0 && !isWordCharacter(line_[static_cast<std::size_t>(p - 1)])) --p;
      while (p > 0 && isWordCharacter(line_[static_cast<std::size_t>(p - 1)])) --p;
      position_ = p;
      return;
    // In "ab, cd" this goes from 0 over "ab" and then over the comma and blank to 4, the start of
    // the next word.
    case Action::WordRight:
      while (p < length && isWordCharacter(line_[static_cast<std::size_t>(p)])) ++p;
      while (p < length && !isWordCharacter(line_[static_cast<std::size_t>(p)])) ++p;
      position_ = p;
      return;
    case Action::DeleteToEnd:
      line_.resize(static_cast<std::size_t>(position_));
      return;
    case Action::DeleteLine:
      line_.clear();
      position_ = 0;
      return;
    case Action::Break:
      position_ = length;
      state_ = State::Broken;
      return;
    default:
      return;  // Nothing
  }
}

// Needs a display that has caught up with the model, so it must not run while a group is being
// gathered.
void LineModel::check(bool waiting) const {
  const int scrolled = scrolls();
  const int length = static_cast<int>(line_.size());
  const std::uint8_t attribute = screen_.attribute();
  FUZZ_REQUIRE(length <= kLongestLine, "a line of %d characters", length);
  // Runs to the longest length, not the current one: a line cut from 10 characters to 4 must show
  // blanks in cells 4 to 9.
  for (int offset = 0; offset < longest_; ++offset) {
    const Place place = placeOf(offset);
    const int row = place.row - scrolled;
    FUZZ_REQUIRE(row >= 1 && row <= kWindowRows, "cell %d of the line is on row %d", offset, row);
    const ScreenCell& shown = display_.cellAt(row, place.column);
    const ScreenCell expected{
        offset < length ? static_cast<std::uint8_t>(line_[offset]) : static_cast<std::uint8_t>(' '),
        attribute};
    FUZZ_REQUIRE(shown == expected,
                 "cell %d of the line (row %d, column %d) shows 0x%02X/0x%02X, not 0x%02X/0x%02X "
                 "(line length %d, edit position %d)",
                 offset, row, place.column, shown.code, shown.attribute, expected.code,
                 expected.attribute, length, position_);
  }

  // A position just past the last column counts as column 1 of the next row, so the cursor must
  // have wrapped already.
  const Place at = placeOf(position_);
  const CursorState& cursor = display_.cursor();
  FUZZ_REQUIRE(cursor.row == at.row - scrolled && cursor.column == at.column,
               "the cursor is at row %d, column %d; edit position %d of %d is at row %d, "
               "column %d",
               cursor.row, cursor.column, position_, length, at.row - scrolled, at.column);
  const CursorLook look =
      !waiting ? CursorLook::Hidden : (insert_ ? CursorLook::HalfBlock : CursorLook::Underline);
  FUZZ_REQUIRE(cursor.look == look, "cursor look %d, expected %d", static_cast<int>(cursor.look),
               static_cast<int>(look));
  // Every bell must be paired with one wait at the gate, and both totals cover all lines since the
  // model was made.
  FUZZ_REQUIRE(display_.bells() == beeps_ && gate_.waits == beeps_,
               "%d bells (%d waits for silence), expected %d", display_.bells(), gate_.waits,
               beeps_);
}

// Takes the shown cell as well because one cell has two acceptable contents; everywhere else the
// expectation does not depend on it.
ScreenCell LineModel::cellAfterLine(Place place, const ScreenCell& shown,
                                    const std::vector<ScreenCell>& before,
                                    int scrollsBefore) const {
  const ScreenCell blank{' ', screen_.attribute()};
  const int offset = linear(place) - linear(start_);
  if (offset >= 0 && offset < longest_) {
    const bool inLine = offset < static_cast<int>(line_.size());
    return {inLine ? static_cast<std::uint8_t>(line_[static_cast<std::size_t>(offset)])
                   : static_cast<std::uint8_t>(' '),
            screen_.attribute()};
  }
  // The cell after the longest line gets a blank when the cursor waited there.
  if (offset == longest_ && place.column == 1 && shown == blank) return blank;
  // Finds the row this cell was on when the line began. With 2 scrolls then and 3 now, display row
  // 23 is unscrolled row 26 and was row 24; display row 24 would have been row 25, so it scrolled
  // in blank.
  const int rowBefore = place.row - scrollsBefore;
  return rowBefore <= kWindowRows
             ? before[static_cast<std::size_t>((rowBefore - 1) * kScreenColumns + place.column - 1)]
             : blank;
}

void LineModel::checkScreen(const std::vector<ScreenCell>& before, int scrollsBefore,
                            std::span<const Written> written) const {
  const int scrolled = scrolls();
  for (int row = 1; row <= kScreenRows; ++row) {
    if (row == kScreenRows && keyLabelsTouched_) continue;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell& shown = display_.cellAt(row, column);
      // The bottom row never scrolls, and the line never reaches it.
      const Place place{row < kScreenRows ? row + scrolled : row, column};
      ScreenCell expected =
          row < kScreenRows
              ? cellAfterLine(place, shown, before, scrollsBefore)
              : before[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)];
      // A later entry overrides an earlier one on the same cell, and an empty text covers no cell.
      // Texts are matched on their own row only, without wrapping.
      for (const Written& text : written) {
        const int at = column - text.at.column;
        if (row < kScreenRows && place.row == text.at.row && at >= 0 &&
            at < static_cast<int>(text.text.size())) {
          expected = {static_cast<std::uint8_t>(text.text[static_cast<std::size_t>(at)]),
                      screen_.attribute()};
        }
      }
      FUZZ_REQUIRE(shown == expected,
                   "row %d, column %d shows 0x%02X/0x%02X, not 0x%02X/0x%02X (line of %zu "
                   "characters from row %d, column %d)",
                   row, column, shown.code, shown.attribute, expected.code, expected.attribute,
                   line_.size(), start_.row - scrolled, start_.column);
    }
  }
}

// checkScreen and cellAfterLine index this copy as (row - 1) * kScreenColumns + column - 1, so the
// order and the full size matter.
std::vector<ScreenCell> snapshot(const testing::FakeDisplay& display) {
  std::vector<ScreenCell> cells;
  cells.reserve(kScreenRows * kScreenColumns);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      cells.push_back(display.cellAt(row, column));
    }
  }
  return cells;
}

Key ModelledKeys::nextKey() {
  // Must be asked before the key is taken, since afterwards the answer would be about the key
  // behind it.
  const bool typedAhead = keys_.keyWaiting();
  const Key key = keys_.nextKey();
  model_.take(key, typedAhead);
  return key;
}

}  // namespace keyclack::fuzz
