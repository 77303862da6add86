// The trainer's screens, answers and sounds against the fake platform: an in-memory
// display, scripted keys, the virtual speaker and a fixed clock.
#include "trainer/trainer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "program/tone_beep_gate.h"
#include "tests/fakes/fake_display.h"
#include "tests/fakes/fake_keyboard_lock.h"
#include "tests/fakes/fixed_clock.h"
#include "tests/fakes/scripted_keys.h"
#include "tests/fakes/virtual_speaker.h"
#include "trainer/morse_table.h"

namespace keyclack {
namespace {

using testing::FakeDisplay;
using testing::FakeKeyboardLock;
using testing::FixedClock;
using testing::ScriptedKeys;
using testing::VirtualSound;
using testing::VirtualSpeaker;

// Records which text reached the display at which tick of the speaker.
class TimedDisplay final : public TextDisplay {
 public:
  struct Write {
    int row;
    int column;
    std::string text;
    std::uint64_t tick;
  };
  TimedDisplay(FakeDisplay& inner, VirtualSpeaker& speaker) : inner_(inner), speaker_(speaker) {}

  void writeCells(int row, int column, std::span<const ScreenCell> cells) override {
    std::string text;
    for (const ScreenCell& cell : cells) text.push_back(static_cast<char>(cell.code));
    writes.push_back({row, column, text, speaker_.ticksRun()});
    inner_.writeCells(row, column, cells);
  }
  void scrollUp(int first, int last, std::uint8_t a) override { inner_.scrollUp(first, last, a); }
  void blankRows(int first, int last, std::uint8_t a) override {
    ++clears;
    inner_.blankRows(first, last, a);
  }
  void moveCursor(int row, int column) override { inner_.moveCursor(row, column); }
  void setCursorLook(CursorLook look) override { inner_.setCursorLook(look); }
  CursorState startCursor() const override { return inner_.startCursor(); }
  void bell() override { inner_.bell(); }
  void present() override { inner_.present(); }

  // Index of the first write containing `text` at or after `from`.
  std::size_t indexOf(const std::string& text, std::size_t from = 0) const {
    for (std::size_t i = from; i < writes.size(); ++i) {
      if (writes[i].text.find(text) != std::string::npos) return i;
    }
    throw std::logic_error("never written: " + text);
  }
  std::uint64_t tickOf(const std::string& text, std::size_t from = 0) const {
    return writes[indexOf(text, from)].tick;
  }
  // Tick of the write of exactly `text` on `row`.
  std::uint64_t tickOfExact(int row, const std::string& text) const {
    for (const Write& write : writes) {
      if (write.row == row && write.text == text) return write.tick;
    }
    throw std::logic_error("never written on its row: " + text);
  }
  bool wroteExact(int row, const std::string& text) const {
    for (const Write& write : writes) {
      if (write.row == row && write.text == text) return true;
    }
    return false;
  }

  std::vector<Write> writes;
  int clears = 0;

 private:
  FakeDisplay& inner_;
  VirtualSpeaker& speaker_;
};

enum class Ending { KeysRanOut, NormalEnd };

class Trainer : public ::testing::Test {
 protected:
  // Runs the trainer until the script is used up (the next key read fails) or it ends.
  Ending run() {
    try {
      runTrainer(context);
    } catch (const std::logic_error&) {
      return Ending::KeysRanOut;
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.kind(), StopKind::NormalEnd);
      return Ending::NormalEnd;
    }
  }

  // Dots and dashes of the tones sounded from global tick `from` on, at the tempo whose
  // dot lasts `dotTicks`.
  std::string elementsFrom(std::uint64_t from, std::uint64_t dotTicks) const {
    std::string elements;
    for (const auto& tone : sound.speaker.tones()) {
      if (tone.startTick < from) continue;
      EXPECT_EQ(tone.divisor, 1355);
      elements += tone.lengthTicks == dotTicks ? '.' : '-';
    }
    return elements;
  }

  VirtualSound sound;
  FakeDisplay fake;
  TimedDisplay display{fake, sound.speaker};
  ToneBeepGate gate{sound.output};
  TextScreen screen{display, gate};
  ScriptedKeys keys;
  LineInput input{screen, keys};
  FakeKeyboardLock lock;
  RandomState random;
  FixedClock clock;
  TrainerContext context{screen, input, sound.player, lock, random, clock};
};

constexpr std::uint64_t kDotTicksT45 = 115;
constexpr std::uint64_t kDashTicksT45 = 348;
constexpr std::uint64_t kDotTicksT180 = 28;

TEST_F(Trainer, StartShowsTheMenuInItsCellsAndColours) {
  fake.fillRow(3, "left over from the shell");
  EXPECT_EQ(run(), Ending::KeysRanOut);

  EXPECT_TRUE(sound.speaker.tones().empty());
  EXPECT_TRUE(lock.capsLock);
  EXPECT_EQ(fake.rowText(1), std::string(24, ' ') + "Keyclack By: QOVRIN");
  const std::string attributes = fake.rowAttributes(1);
  EXPECT_EQ(attributes.substr(24, 19), std::string(19, '\x70'));
  EXPECT_EQ(attributes[23], '\x07');
  EXPECT_EQ(attributes[43], '\x07');
  EXPECT_EQ(fake.rowText(3), "");
  const char* options[] = {" (L)earn Characters", " (T)ype Characters", " (S)peed", " (H)elp",
                           " (E)xit"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fake.rowText(4 + i), options[i]);
  EXPECT_EQ(fake.rowAttributes(4), std::string(80, '\x07'));
  EXPECT_EQ(fake.rowText(10), "Select One:");
  EXPECT_EQ(fake.cursor().row, 10);
  EXPECT_EQ(fake.cursor().column, 13);
  EXPECT_EQ(fake.cursor().look, CursorLook::Underline);
}

TEST_F(Trainer, AnswersThatAreNoChoiceRedrawTheMenuWithoutClearing) {
  for (const char* answer : {"", "HELP", "learn", "x", "5"}) {
    SCOPED_TRACE(answer);
    keys.type(answer).enter();
  }
  EXPECT_EQ(run(), Ending::KeysRanOut);
  EXPECT_EQ(display.clears, 1);                      // the start sequence's clear only
  EXPECT_EQ(fake.rowText(10), "Select One: 5earn");  // older answers stay until typed over
  EXPECT_EQ(fake.rowText(11), "");
  EXPECT_EQ(fake.cursor().row, 10);
  EXPECT_EQ(fake.cursor().column, 13);
}

TEST_F(Trainer, HelpLinesStandBesideTheOptionsThroughRedraws) {
  keys.type("h").enter().type("q").enter().type("H").enter();
  EXPECT_EQ(run(), Ending::KeysRanOut);
  EXPECT_EQ(fake.rowText(4), " (L)earn Characters     - Type correct key when character sent");
  EXPECT_EQ(fake.rowText(5), " (T)ype Characters      - Sends character entered by user");
  EXPECT_EQ(fake.rowText(6), " (S)peed                - Adjust sending speed");
  EXPECT_EQ(fake.rowText(7), " (H)elp");
  EXPECT_EQ(display.clears, 1);
}

TEST_F(Trainer, LearnSendsTheDrawnCharacterBeforeThePromptAndJudgesTheAnswer) {
  // The clock stands at midnight, so every reseed clears bits 8-23 and keeps the low byte:
  // the states run 0xC39EC3, 0xAE687A, 0x760555, 0xDB31C4, 0xABAC77, which scale to the
  // character numbers 28, 25, 17, 31 and 25.
  struct Turn {
    char drawn;
    std::string elements;
  };
  const Turn turns[] = {
      {'1', ".----"}, {'Y', "-.--"}, {'Q', "--.-"}, {'4', "....-"}, {'Y', "-.--"}};
  const std::string answers[] = {"1", "Z", "", "4X"};
  keys.type("l").enter();
  for (const std::string& answer : answers) keys.type(answer).enter().type("`").enter();
  keys.type("`").enter();
  EXPECT_EQ(run(), Ending::KeysRanOut);

  // Each turn: the pattern of the drawn character, then its prompt.
  std::size_t from = 0;
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.drawn);
    const std::size_t title = display.indexOf("Learn Characters", from);
    const std::size_t prompt = display.indexOf("What Letter:", title);
    const std::uint64_t titleTick = display.writes[title].tick;
    const std::uint64_t promptTick = display.writes[prompt].tick;
    std::string elements;
    for (const auto& tone : sound.speaker.tones()) {
      if (tone.startTick >= titleTick && tone.startTick < promptTick) {
        elements += tone.lengthTicks == kDotTicksT45 ? '.' : '-';
        if (tone.lengthTicks != kDotTicksT45) {
          EXPECT_EQ(tone.lengthTicks, kDashTicksT45);
        }
      }
    }
    EXPECT_EQ(elements, turn.elements);
    from = prompt + 1;
  }
  // The last turn was left with the exit character: no verdict, the menu over the Learn
  // screen with its exit hint still at row 1, column 65.
  EXPECT_EQ(fake.rowText(1),
            std::string(24, ' ') + "Keyclack By: QOVRIN" + std::string(21, ' ') + "` to exit");
  EXPECT_EQ(fake.rowText(7), " (H)elp");
  EXPECT_EQ(fake.rowText(10), "Select One:");
}

TEST_F(Trainer, LearnVerdicts) {
  // At 00:00:02 the seed 2.0 has the bits 0x4000000000000000: the state becomes 0x400000,
  // steps to 0x039EC3 and scales to character number 1, the letter A.
  FixedClock twoSeconds({0, 0, 2, 0});
  const char first = 'A';
  const char other = 'E';
  struct Case {
    std::string answer;
    const char* verdict;
  };
  const Case cases[] = {
      {std::string(1, static_cast<char>(first | 0x20)), "Correct! [Press Enter To Continue]"},
      {std::string(1, first), "Correct! [Press Enter To Continue]"},
      {std::string(1, other), "Wrong [Press Enter To Continue]"},
      {"", "Wrong [Press Enter To Continue]"},
      {std::string(2, first), "Wrong [Press Enter To Continue]"},
      {"?", "Wrong [Press Enter To Continue]"},
      {"`A", "Wrong [Press Enter To Continue]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    VirtualSound fresh;
    FakeDisplay grid;
    TimedDisplay timed(grid, fresh.speaker);
    ToneBeepGate toneGate(fresh.output);
    TextScreen freshScreen(timed, toneGate);
    ScriptedKeys script;
    LineInput line(freshScreen, script);
    RandomState generator;
    TrainerContext trainer{freshScreen, line, fresh.player, lock, generator, twoSeconds};
    script.type("L").enter().type(c.answer).enter();
    EXPECT_THROW(runTrainer(trainer), std::logic_error);
    std::string row4 = "What Letter: " + c.answer;
    row4.erase(row4.find_last_not_of(' ') + 1);
    EXPECT_EQ(grid.rowText(4), row4);
    EXPECT_EQ(grid.rowText(5), "");
    EXPECT_EQ(grid.rowText(6), "");
    EXPECT_EQ(grid.rowText(7), c.verdict);
    EXPECT_EQ(grid.cursor().row, 8);  // the ignored Enter line, with no prompt
    EXPECT_EQ(grid.cursor().column, 1);
  }
}

TEST_F(Trainer, TypeEchoesEachCharacterThenSoundsIt) {
  keys.type("t").enter().type("sos").enter();
  EXPECT_EQ(run(), Ending::KeysRanOut);

  // The echo is gone (cleared for the next line); what it did is in the writes.
  EXPECT_EQ(fake.rowText(1),
            std::string(24, ' ') + "Type Characters" + std::string(25, ' ') + "` to exit");
  EXPECT_EQ(fake.rowText(4), "Enter Character(s):");
  const auto tones = sound.speaker.tones();
  ASSERT_EQ(tones.size(), 9u);
  std::size_t from = 0;
  while (display.writes[from].text.find("sos") == std::string::npos) ++from;
  const std::uint64_t printS1 = display.tickOf("S", from + 1);
  const std::uint64_t printO = display.tickOf("O", from + 1);
  EXPECT_LE(printS1, tones[0].startTick);
  EXPECT_GE(printO, tones[2].startTick + tones[2].lengthTicks);
  EXPECT_LE(printO, tones[3].startTick);
  // Three units between characters and no extra pause: the O starts 1 + 1 + 3 units after
  // the last dot of S began (115 + 16 + 132 + 132 + 132 ticks).
  EXPECT_EQ(tones[3].startTick - tones[2].startTick, 115u + 16 + 132 + 132 + 132);
  EXPECT_EQ(elementsFrom(0, kDotTicksT45), "...---...");
}

TEST_F(Trainer, TypeSoundsTheWordGapForSpacesAndNothingForOtherCharacters) {
  keys.type("t").enter().type("e  e!").enter();
  EXPECT_EQ(run(), Ending::KeysRanOut);
  const auto tones = sound.speaker.tones();
  ASSERT_EQ(tones.size(), 2u);
  // E's own 3 closing units, then two word gaps of 4 units each.
  EXPECT_EQ(tones[1].startTick - tones[0].startTick, 115u + 16 + 3 * 132 + 2 * 4 * 132);
  const auto& last = display.writes.back();
  EXPECT_EQ(last.row, 4);  // the next line's prompt came after the echo
}

TEST_F(Trainer, TypeLeavesAtTheExitCharacterWithoutSendingTheRest) {
  keys.type("t").enter().type("ab`cd").enter();
  EXPECT_EQ(run(), Ending::KeysRanOut);
  EXPECT_EQ(elementsFrom(0, kDotTicksT45), ".--...");  // A and B only
  EXPECT_TRUE(display.wroteExact(5, "B"));
  EXPECT_TRUE(display.wroteExact(5, "`"));
  EXPECT_FALSE(display.wroteExact(5, "C"));
  EXPECT_EQ(fake.rowText(1), std::string(24, ' ') + "Keyclack By: QOVRIN");  // cleared menu
  EXPECT_EQ(fake.rowText(5), " (T)ype Characters");
}

TEST_F(Trainer, TypeWithAnEmptyLineAsksAgainAtOnce) {
  keys.type("t").enter().enter();
  EXPECT_EQ(run(), Ending::KeysRanOut);
  EXPECT_TRUE(sound.speaker.tones().empty());
  EXPECT_EQ(fake.rowText(4), "Enter Character(s):");
  EXPECT_EQ(display.clears, 3);  // start, first line, second line
}

TEST_F(Trainer, SpeedChoicesSetTheTempoOfLaterSending) {
  struct Case {
    const char* answer;
    std::uint64_t dotTicks;
  };
  for (Case c : {Case{"3", 28}, Case{"2", 42}, Case{"1", 115}, Case{"03", 115}, Case{"x", 115},
                 Case{"", 115}, Case{"3 ", 28}}) {
    SCOPED_TRACE(c.answer);
    VirtualSound fresh;
    FakeDisplay grid;
    ToneBeepGate toneGate(fresh.output);
    TextScreen freshScreen(grid, toneGate);
    ScriptedKeys script;
    LineInput line(freshScreen, script);
    TrainerContext trainer{freshScreen, line, fresh.player, lock, random, clock};
    script.type("s").enter().type(c.answer).enter().type("t").enter().type("e").enter();
    EXPECT_THROW(runTrainer(trainer), std::logic_error);
    const auto tones = fresh.speaker.tones();
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].lengthTicks, c.dotTicks);
  }
}

TEST_F(Trainer, SpeedScreen) {
  keys.type("s").enter();
  EXPECT_EQ(run(), Ending::KeysRanOut);
  EXPECT_EQ(fake.rowText(1), std::string(34, ' ') + "Speed");
  EXPECT_EQ(fake.rowAttributes(1).substr(34, 5), std::string(5, '\x70'));
  EXPECT_EQ(fake.rowText(4), " (1) Five WPM");
  EXPECT_EQ(fake.rowText(5), " (2) Thirteen WPM");
  EXPECT_EQ(fake.rowText(6), " (3) Twenty WPM");
  EXPECT_EQ(fake.rowText(7), "Select One:");
  EXPECT_EQ(fake.cursor().row, 7);
  EXPECT_EQ(fake.cursor().column, 13);
}

TEST_F(Trainer, ExitSendsTheSignOffAtTempo180AndPrintsEachCharacterAfterItsTones) {
  lock.capsLock = true;
  keys.type("s").enter().type("1").enter().type("e").enter();
  EXPECT_EQ(run(), Ending::NormalEnd);
  EXPECT_FALSE(lock.capsLock);

  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(fake.rowText(row), row == 10 ? std::string(27, ' ') + "73 DE QOVRIN" : "") << row;
  }
  const std::string elements = elementsFrom(0, kDotTicksT180);
  EXPECT_EQ(elements,
            "--..."
            "...--"
            "-.."
            "."
            "--.-"
            "---"
            "...-"
            ".-."
            ".."
            "-.");
  for (const auto& tone : sound.speaker.tones()) {
    EXPECT_TRUE(tone.lengthTicks == 28 || tone.lengthTicks == 85) << tone.lengthTicks;
  }
  // Each character reaches the screen only after its last tone has ended.
  const auto tones = sound.speaker.tones();
  const auto endOf = [&](std::size_t i) { return tones[i].startTick + tones[i].lengthTicks; };
  EXPECT_GE(display.tickOfExact(10, "7"), endOf(4));
  EXPECT_LE(display.tickOfExact(10, "7"), tones[5].startTick);
  EXPECT_GE(display.tickOfExact(10, " D"), endOf(12));
  EXPECT_LE(display.tickOfExact(10, " D"), tones[13].startTick);
  EXPECT_GE(display.tickOfExact(10, "N"), endOf(tones.size() - 1));
  EXPECT_EQ(fake.cursor().row, 10);
}

}  // namespace
}  // namespace keyclack
