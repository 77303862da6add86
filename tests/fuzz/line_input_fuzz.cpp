// Line input reading answers from redirected standard input, byte by byte.
//
// Input: a flags byte (bits 0-1 the request's flags: prompt shown unchanged, cursor kept
// where it stood after Enter; bits 2-3 which of the trainer's prompts), the room for texts
// (a byte below 0x80 is that many bytes, any other the full 32767), the row (1-24) and the
// column of the first prompt, then the bytes of standard input. A scene byte past the end of a
// shorter input is 0, so that every input reads, the empty one too. readLine is called again
// after every answer, until the input runs out or a Ctrl-C stops it.
//
// The lines are followed by LineModel. Each one is read here by the item rules, apart from
// LineInput: a well-formed line whose answer fits the room must come back as that answer,
// with the cursor where the request says; any other line must be refused: "Redo from start"
// two rows below the row of the edit position at Enter (one row fewer when the cursor is
// kept, one more below "Out of string space" when the answer did not fit), and the prompt
// again at the start of the next row. After each line the whole screen is known: the line,
// those texts over what the screen showed as the line began, and nothing else changed.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "console/line_input.h"
#include "console/standard_input_keys.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/line_model.h"

namespace keyclack::fuzz {
namespace {

constexpr std::string_view kPrompts[] = {
    "Select One: ", "What Letter: ", "Enter Character(s): ", ""};
constexpr std::string_view kRedo = "Redo from start";
constexpr std::string_view kOutOfRoom = "Out of string space";
constexpr std::size_t kFullRoom = 32767;
constexpr int kWindowRows = 24;
constexpr std::size_t kSceneBytes = 4;
using Scene = std::array<std::uint8_t, kSceneBytes>;

// A file: every byte is there at once, and so is its end.
class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  int readByte() override { return at_ < bytes_.size() ? bytes_[at_++] : -1; }
  bool byteWaiting() override { return true; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The answer to a one-text-item request: after leading blanks, either the part between a
// double quote and the next (or the end), with only blanks after it, or the rest of the line
// with its trailing spaces taken off, which then holds no comma. Nothing when neither fits.
std::optional<Text> itemOf(const Text& line) {
  std::size_t first = 0;
  while (first < line.size() && isBlank(line[first])) ++first;
  if (first < line.size() && line[first] == '"') {
    const std::size_t close = line.find('"', first + 1);
    if (close == Text::npos) return line.substr(first + 1);
    for (std::size_t i = close + 1; i < line.size(); ++i) {
      if (!isBlank(line[i])) return std::nullopt;
    }
    return line.substr(first + 1, close - first - 1);
  }
  Text rest = line.substr(first);
  if (rest.find(',') != Text::npos) return std::nullopt;
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  return rest;
}

Place advanced(Place from, std::size_t cells) {
  const int at = (from.row - 1) * kScreenColumns + (from.column - 1) + static_cast<int>(cells);
  return {at / kScreenColumns + 1, at % kScreenColumns + 1};
}

class Harness {
 public:
  Harness(const Scene& scene, std::span<const std::uint8_t> input)
      : flags_(scene[0]),
        prompt_(kPrompts[(flags_ >> 2) & 3]),
        room_(scene[1] < 0x80 ? scene[1] : kFullRoom),
        bytes_(input),
        keys_(bytes_),
        screen_(display_, gate_),
        model_(display_, gate_, screen_),
        modelled_(keys_, model_),
        input_(screen_, modelled_, room_) {
    request_.showPromptUnchanged = (flags_ & kShowPromptUnchanged) != 0;
    request_.keepCursorAfterEnter = (flags_ & kKeepCursor) != 0;
    shownPrompt_ = Text(prompt_);
    if ((flags_ & kShowPromptUnchanged) == 0) shownPrompt_ += "? ";
    model_.onEntered = [this] { entered(); };
    model_.onNextLine = [this] { nextLine(); };
    screen_.clearScreen();
    screen_.placeCursor(1 + scene[2] % kWindowRows, 1 + scene[3] % kScreenColumns);
  }

  void run() {
    try {
      for (;;) {
        expect_ = Expect::Read;
        promptAt_ = model_.cursorPlace();
        const Text answer = input_.readLine(Text(prompt_), request_);
        FUZZ_REQUIRE(expect_ == Expect::Answer, "readLine returned without a well-formed line");
        FUZZ_REQUIRE(answer == answer_, "readLine returned %zu characters, the item has %zu",
                     answer.size(), answer_.size());
        FUZZ_REQUIRE(answer.size() <= 255, "an answer of %zu characters", answer.size());
        const Place cursor = model_.cursorPlace();
        FUZZ_REQUIRE(cursor == cursorAfter_,
                     "after the answer the cursor is at row %d, column %d, not %d, %d", cursor.row,
                     cursor.column, cursorAfter_.row, cursorAfter_.column);
        model_.checkScreen(lineBefore_, scrollsBefore_);
      }
    } catch (const ProgramStop& stop) {
      if (model_.state() == LineModel::State::Broken) {
        FUZZ_REQUIRE(stop.kind() == StopKind::UserBreak, "Ctrl-C ended in stop kind %d",
                     static_cast<int>(stop.kind()));
      } else {
        FUZZ_REQUIRE(model_.state() == LineModel::State::RanOut &&
                         stop.kind() == StopKind::RunTimeError &&
                         stop.code() == error::kInputPastEndOfFile,
                     "stop kind %d, code 0x%04X in model state %d", static_cast<int>(stop.kind()),
                     stop.code(), static_cast<int>(model_.state()));
      }
      model_.check(false);
      if (!lineBefore_.empty()) model_.checkScreen(lineBefore_, scrollsBefore_);
    }
  }

 private:
  static constexpr std::uint8_t kShowPromptUnchanged = 0x01;
  static constexpr std::uint8_t kKeepCursor = 0x02;
  enum class Expect { Read, Answer, Refusal };

  // Enter: work out from the line alone what readLine must do with it.
  void entered() {
    const Place edit = model_.placeOf(model_.position());
    const bool keepCursor = (flags_ & kKeepCursor) != 0;
    int row = keepCursor ? edit.row : edit.row + 1;
    const std::optional<Text> item = itemOf(model_.line());
    if (item && item->size() <= room_) {
      expect_ = Expect::Answer;
      answer_ = *item;
      cursorAfter_ = keepCursor ? edit : Place{row, 1};
      return;
    }
    expect_ = Expect::Refusal;
    outOfRoom_ = item.has_value();
    if (outOfRoom_) messageRow_ = ++row;
    redoRow_ = ++row;
    promptAt_ = Place{++row, 1};
  }

  // The first key of a line: the prompt and any refusal stand where they must.
  void nextLine() {
    FUZZ_REQUIRE(expect_ != Expect::Answer,
                 "the editor asked for another line after a well-formed one");
    if (expect_ == Expect::Refusal) {
      const Written refusal[] = {
          {Place{redoRow_, 1}, kRedo},
          {promptAt_, shownPrompt_},
          {Place{messageRow_, 1}, outOfRoom_ ? kOutOfRoom : std::string_view()},
      };
      model_.checkScreen(lineBefore_, scrollsBefore_, refusal);
    }
    const Place start = advanced(promptAt_, shownPrompt_.size());
    for (std::size_t i = 0; i < shownPrompt_.size(); ++i) {
      requireShows(advanced(promptAt_, i), static_cast<std::uint8_t>(shownPrompt_[i]));
    }
    model_.begin(start);
    lineBefore_ = snapshot(display_);
    scrollsBefore_ = model_.scrolls();
  }

  void requireShows(Place place, std::uint8_t code) {
    const int row = place.row - model_.scrolls();
    if (row < 1) return;  // scrolled away
    FUZZ_REQUIRE(row <= kWindowRows, "row %d expected below the window", row);
    const std::uint8_t shown = display_.cellAt(row, place.column).code;
    FUZZ_REQUIRE(shown == code, "row %d, column %d shows 0x%02X, not '%c'", row, place.column,
                 shown, code);
  }

  std::uint8_t flags_;
  std::string_view prompt_;
  Text shownPrompt_;
  std::size_t room_;
  InputRequest request_{};
  FileBytes bytes_;
  StandardInputKeys keys_;
  testing::FakeDisplay display_;
  testing::FakeBeepGate gate_;
  TextScreen screen_;
  LineModel model_;
  ModelledKeys modelled_;
  LineInput input_;

  Expect expect_ = Expect::Read;
  Place promptAt_;
  Text answer_;
  Place cursorAfter_;
  bool outOfRoom_ = false;
  int messageRow_ = 0;
  int redoRow_ = 0;
  // The display as the current line began, and the window's scrolls by then.
  std::vector<ScreenCell> lineBefore_;
  int scrollsBefore_ = 0;
};

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack::fuzz;
  const std::size_t sceneLength = std::min(size, kSceneBytes);
  Scene scene{};
  std::copy_n(data, sceneLength, scene.begin());
  try {
    Harness(scene, std::span<const std::uint8_t>(data + sceneLength, size - sceneLength)).run();
  } catch (const std::exception& e) {
    FUZZ_REQUIRE(false, "exception: %s", e.what());
  }
  return 0;
}
