// The trainer binary in a pseudo-terminal, heard through a private sound server: what
// Type Characters, Learn Characters and the sign-off sound, edge by edge.
#include <gtest/gtest.h>

#include <cctype>

#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/pty_session.h"
#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/audio/tone_analysis.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kScreenTimeout = 10s;
// Longer than output latency plus the recorder's own, so every tone is in the recording.
constexpr auto kHeardMargin = 400ms;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class TrainerSession {
 public:
  TrainerSession() : recorder_(server_), session_(KEYCLACK_BINARY, environment()) {}

  std::vector<std::string> environment() const {
    return server_.clientEnvironment({"TERM=xterm", "LANG=C.UTF-8"});
  }
  PtySession& screen() { return session_; }
  MonitorRecorder& recorder() { return recorder_; }

  // Types an answer at a prompt and presses Enter.
  void answer(const std::string& keys) { session_.type(keys + "\r"); }
  bool atMenu() { return session_.waitForText("(L)earn Characters", kScreenTimeout); }
  void chooseSpeed(char choice) {
    answer("s");
    ASSERT_TRUE(session_.waitForText("(3) Twenty WPM", kScreenTimeout)) << session_.screenText();
    answer(std::string(1, choice));
    ASSERT_TRUE(session_.waitForScreen(
        [](PtySession& s) { return s.row(4).find("(L)earn") != std::string::npos; },
        kScreenTimeout))
        << session_.screenText();
  }
  // The tones recorded from sample `from` on.
  std::vector<ToneSegment> tonesSince(std::size_t from) {
    std::this_thread::sleep_for(kHeardMargin);
    auto samples = recorder_.snapshot();
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(from));
    return findToneSegments(samples, kMonitorRateHz);
  }

 private:
  SoundServer server_;
  MonitorRecorder recorder_;
  PtySession session_;
};

struct TypeCase {
  char speedChoice;
  int tempo;
  std::string text;
};

void PrintTo(const TypeCase& typed, std::ostream* out) {
  *out << '"' << typed.text << "\" at " << typed.tempo;
}

class TypeCharactersTest : public testing::TestWithParam<TypeCase> {};

// Characters and words follow each other with exactly 3 and 7 units between them: the
// next character is queued before the last rest runs out.
TEST_P(TypeCharactersTest, SpacingIsExactWithNoPauseBetweenCharacters) {
  const auto& param = GetParam();
  TrainerSession trainer;
  ASSERT_TRUE(trainer.atMenu()) << trainer.screen().screenText();
  trainer.chooseSpeed(param.speedChoice);
  trainer.answer("t");
  ASSERT_TRUE(trainer.screen().waitForText("Enter Character(s): ", kScreenTimeout));

  const std::size_t from = trainer.recorder().snapshot().size();
  trainer.answer(param.text);
  // Caps Lock is on in the trainer, so the echo's case may be either.
  ASSERT_TRUE(trainer.screen().waitForScreen(
      [&](PtySession& s) { return upper(s.row(4)) == upper("Enter Character(s): " + param.text); },
      kScreenTimeout))
      << trainer.screen().screenText();
  // Sent to its end, the sender clears the screen and asks again.
  ASSERT_TRUE(trainer.screen().waitForScreen(
      [](PtySession& s) { return s.row(4) == "Enter Character(s):"; }, 30s))
      << trainer.screen().screenText();

  const auto expected = morseTimeline(param.text, *ticksAtTempo(param.tempo));
  EXPECT_EQ(compareWithTimeline(trainer.tonesSince(from), expected.tones, kMonitorRateHz, 2, 1.0),
            "");
}

INSTANTIATE_TEST_SUITE_P(Speeds, TypeCharactersTest,
                         testing::Values(TypeCase{'1', 45, "EE E"}, TypeCase{'2', 120, "SOS SOS"},
                                         TypeCase{'3', 180, "SOS SOS"}),
                         [](const auto& info) {
                           return "tempo" + std::to_string(info.param.tempo);
                         });

// The drill's character, read back from what is heard, is judged correct; twice, so
// that the second turn's sound is checked as well.
TEST(LearnCharacters, TheCharacterHeardIsTheOneJudgedCorrect) {
  TrainerSession trainer;
  ASSERT_TRUE(trainer.atMenu()) << trainer.screen().screenText();
  trainer.chooseSpeed('3');
  const auto ticks = *ticksAtTempo(180);
  std::size_t from = trainer.recorder().snapshot().size();
  trainer.answer("l");
  for (int turn = 0; turn < 2; ++turn) {
    ASSERT_TRUE(trainer.screen().waitForScreen(
        [](PtySession& s) {
          const auto text = s.screenText();
          return text.find("What Letter:") != std::string::npos &&
                 text.find("Correct!") == std::string::npos;
        },
        kScreenTimeout))
        << trainer.screen().screenText();
    const auto tones = trainer.tonesSince(from);
    const char heard = decodeCharacter(tones, ticks, kMonitorRateHz);
    ASSERT_NE(heard, 0) << tones.size() << " tones decode to no character";
    const auto expected = morseTimeline(std::string(1, heard), ticks);
    EXPECT_EQ(compareWithTimeline(tones, expected.tones, kMonitorRateHz, 2, 1.0), "");

    trainer.answer(std::string(1, heard));
    EXPECT_TRUE(trainer.screen().waitForText("Correct! [Press Enter To Continue]", kScreenTimeout))
        << "heard " << heard << "\n"
        << trainer.screen().screenText();
    from = trainer.recorder().snapshot().size();
    trainer.answer("");
  }
}

// The sign-off goes out at tempo 180 whatever speed was chosen, every tone of it is heard
// before the program ends, and the end is a normal one.
TEST(SignOff, SendsTheSignOffAtTempo180AndEndsWithCodeZero) {
  TrainerSession trainer;
  ASSERT_TRUE(trainer.atMenu()) << trainer.screen().screenText();
  trainer.chooseSpeed('2');
  const std::size_t from = trainer.recorder().snapshot().size();
  trainer.answer("e");

  EXPECT_EQ(trainer.screen().waitForExit(20s), 0);
  EXPECT_NE(trainer.screen().screenText().find("73 DE QOVRIN"), std::string::npos)
      << trainer.screen().screenText();
  const auto expected = morseTimeline("73DEQOVRIN", *ticksAtTempo(180));
  EXPECT_EQ(compareWithTimeline(trainer.tonesSince(from), expected.tones, kMonitorRateHz, 2, 1.0),
            "");
}

}  // namespace
}  // namespace keyclack::e2e
