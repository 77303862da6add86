// The line editor driven by a stream of keys, line after line, held to LineModel.
//
// Input: four bytes set the scene: the row (1-24) and the column of the first line, the
// length of a prompt written before it (at most to the end of its row), and the colours;
// the rest are keys. A scene byte past the end of a shorter input is 0, so that every input
// runs the editor, the empty one too. 0xFF is a pause (the key after it was not typed
// ahead); 0x00 starts an extended key whose scan code follows, except that 0x00 0x00 and
// 0x00 0xFF are the character codes 0 and 255 and 0x00 0xFE is the next byte's code come as
// text (a typed glyph); any other byte is the key of its character code. The end of input follows
// the last key, so every run ends.
//
// Each line starts after the last one ended, as line input leaves it. Besides the model's
// checks at every key: the line returned is the model's, at most 255 characters, and the whole
// screen is the line over what it showed as the line began (allowing for the window's
// scrolling).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "base/errors.h"
#include "console/line_editor.h"
#include "tests/fakes/scripted_keys.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/line_model.h"

namespace keyclack::fuzz {
namespace {

constexpr std::size_t kSceneBytes = 4;
constexpr std::uint8_t kPause = 0xFF;
constexpr std::uint8_t kExtended = 0x00;
constexpr std::uint8_t kAsText = 0xFE;
constexpr int kWindowRows = 24;

void scriptKeys(const std::uint8_t* data, std::size_t size, testing::ScriptedKeys& keys) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == kPause) {
      keys.pause();
    } else if (data[i] != kExtended) {
      keys.press(characterKey(data[i]));
    } else if (++i < size) {
      const std::uint8_t code = data[i];
      if (code == kAsText) {
        if (++i < size) keys.press(textKey(data[i]));
      } else {
        keys.press(code == 0x00 || code == 0xFF ? characterKey(code) : extendedKey(code));
      }
    }
  }
  keys.press(endOfInputKey());
}

// Something to see in every cell, so that a stray write shows.
void fillBackground(testing::FakeDisplay& display) {
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column) {
      text.push_back(static_cast<char>(0xB0 + (row + column) % 3));
    }
    display.fillRow(row, text, 0x5E);
  }
}

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack;
  using namespace keyclack::fuzz;
  const std::size_t sceneLength = std::min(size, kSceneBytes);
  std::uint8_t scene[kSceneBytes] = {};
  std::copy_n(data, sceneLength, scene);
  const int row = 1 + scene[0] % kWindowRows;
  const int column = 1 + scene[1] % kScreenColumns;
  const int promptLength = scene[2] % (kScreenColumns + 2 - column);

  testing::ScriptedKeys keys;
  scriptKeys(data + sceneLength, size - sceneLength, keys);
  testing::FakeDisplay display;
  fillBackground(display);
  testing::FakeBeepGate gate;
  TextScreen screen(display, gate);
  LineModel model(display, gate, screen);
  ModelledKeys modelled(keys, model);

  try {
    screen.setColors(scene[3] & 0x1F, scene[3] >> 5);
    screen.placeCursor(row, column);
    screen.writeText(Text(static_cast<std::size_t>(promptLength), '>'));
    std::vector<ScreenCell> before;
    int scrollsBefore = 0;
    try {
      for (;;) {
        // A line starts at the text cursor, or on the next row when that is past the last column.
        const Place cursor = model.cursorPlace();
        model.begin(cursor.column > kScreenColumns ? Place{cursor.row + 1, 1} : cursor);
        before = snapshot(display);
        scrollsBefore = model.scrolls();
        const Text line = LineEditor(screen, modelled).editLine();
        FUZZ_REQUIRE(model.state() == LineModel::State::Entered,
                     "the editor returned a line without Enter");
        FUZZ_REQUIRE(line == model.line(), "the editor returned %zu characters, the model has %zu",
                     line.size(), model.line().size());
        model.check(false);
        model.checkScreen(before, scrollsBefore);
        screen.endLine();
      }
    } catch (const ProgramStop& stop) {
      if (model.state() == LineModel::State::Broken) {
        FUZZ_REQUIRE(stop.kind() == StopKind::UserBreak, "Ctrl-C ended in stop kind %d",
                     static_cast<int>(stop.kind()));
      } else {
        FUZZ_REQUIRE(model.state() == LineModel::State::RanOut &&
                         stop.kind() == StopKind::RunTimeError &&
                         stop.code() == error::kInputPastEndOfFile,
                     "stop kind %d, code 0x%04X in model state %d", static_cast<int>(stop.kind()),
                     stop.code(), static_cast<int>(model.state()));
        FUZZ_REQUIRE(keys.keysLeft() == 0, "%zu keys left after the end of input", keys.keysLeft());
      }
      model.check(false);
      model.checkScreen(before, scrollsBefore);
    }
  } catch (const std::exception& e) {
    FUZZ_REQUIRE(false, "exception: %s", e.what());
  }
  return 0;
}
