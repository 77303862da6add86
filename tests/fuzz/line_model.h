// A model of the line editor written from its key table, and the checks that hold the real
// editor to it: at every key the editor waits for, the fake display must show the model's
// line at the line's cells, blanks where it no longer reaches, the cursor at the model's edit
// position with the look of the insert switch, and the beeps the model expects.
//
// Rows are counted as if the window never scrolled (a display row plus the scrolls so far),
// so that a cell of the line keeps its place while the text moves up.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "console/key_source.h"
#include "console/text.h"
#include "console/text_screen.h"
#include "tests/fakes/fake_beep_gate.h"
#include "tests/fakes/fake_display.h"

namespace keyclack::fuzz {

struct Place {
  int row = 1;  // unscrolled row
  int column = 1;
  friend bool operator==(const Place&, const Place&) = default;
};

// A text printed after the line ended, from `at`, in the current colours.
struct Written {
  Place at;
  std::string_view text;
};

class LineModel {
 public:
  enum class State { Editing, Entered, Broken, RanOut };

  LineModel(const testing::FakeDisplay& display, const testing::FakeBeepGate& gate,
            const TextScreen& screen);

  // A fresh line from `start`, the cell of its first character.
  void begin(Place start);
  // Called at the first key after a line ended, when no begin came; it must call begin.
  std::function<void()> onNextLine;
  // Called when Enter ends a line.
  std::function<void()> onEntered;

  // One key as the editor takes it; `typedAhead` tells whether keyWaiting was true then.
  void take(const Key& key, bool typedAhead);

  // The display against the model, now; `waiting` when the editor waits for a key.
  void check(bool waiting) const;
  // The whole display once the line is done: the line's cells hold the line (blanks where it
  // no longer reaches), `written` stands where it was printed since, and every other cell is
  // as in `before`, the display as the line began (blank on a row scrolled in since).
  void checkScreen(const std::vector<ScreenCell>& before, int scrollsBefore,
                   std::span<const Written> written = {}) const;

  State state() const { return state_; }
  const Text& line() const { return line_; }
  int position() const { return position_; }
  bool keyLabelsTouched() const { return keyLabelsTouched_; }
  Place placeOf(int offset) const;
  Place cursorPlace() const;  // the text cursor, unscrolled
  int scrolls() const;
  int beeps() const { return beeps_; }

 private:
  void flushGroup();
  void apply(const Key& key);
  void type(const Text& codes);
  void moveTo(int position);
  ScreenCell cellAfterLine(Place place, const ScreenCell& shown,
                           const std::vector<ScreenCell>& before, int scrollsBefore) const;

  const testing::FakeDisplay& display_;
  const testing::FakeBeepGate& gate_;
  const TextScreen& screen_;
  State state_ = State::Entered;
  Place start_;
  Text line_;
  int position_ = 0;
  bool insert_ = false;
  int longest_ = 0;  // the longest the line has been, whose cells it has covered
  Text group_;
  int beeps_ = 0;
  bool keyLabelsTouched_ = false;
};

// The display's cells, row by row, as a flat copy.
std::vector<ScreenCell> snapshot(const testing::FakeDisplay& display);

// Hands the scripted keys to the editor and each one to the model as it is taken.
class ModelledKeys final : public KeySource {
 public:
  ModelledKeys(KeySource& keys, LineModel& model) : keys_(keys), model_(model) {}
  bool keyWaiting() override { return keys_.keyWaiting(); }
  Key nextKey() override;
  void discardWaitingKeys() override { keys_.discardWaitingKeys(); }

 private:
  KeySource& keys_;
  LineModel& model_;
};

}  // namespace keyclack::fuzz
