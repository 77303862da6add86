// The trainer binary in a pseudo-terminal, heard through a private sound server: what
// Type Characters, Learn Characters and the sign-off sound, edge by edge, on the server's
// native protocol and through ALSA; and a server that hangs, or comes only later.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <span>

#include "platform/audio/speaker_engine.h"
#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/pty_session.h"
#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/audio/tone_analysis.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kScreenTimeout = 10s;
constexpr double kTickSeconds = 2048.0 / 1193182.0;
// Spinning would take most of a core; waiting and rendering take about a hundredth.
constexpr double kMostCpuShare = 0.2;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The name the server gives the trainer's client on each back end: the native stream's
// own, or the one the ALSA plugin makes up.
std::string clientNameOn(const std::string& backEnd) {
  return backEnd == "alsa" ? "ALSA plug-in" : "Keyclack";
}

std::vector<std::string> trainerEnvironment(const SoundServer& server, const std::string& backEnd) {
  return server.clientEnvironment({"TERM=xterm", "LANG=C.UTF-8", "KEYCLACK_AUDIO=" + backEnd});
}

class TrainerSession {
 public:
  // backEnd: what KEYCLACK_AUDIO names; empty: the automatic order.
  explicit TrainerSession(const std::string& backEnd = "")
      : recorder_(server_), session_(KEYCLACK_BINARY, trainerEnvironment(server_, backEnd)) {}

  PtySession& screen() { return session_; }
  MonitorRecorder& recorder() { return recorder_; }
  SoundServer& server() { return server_; }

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
  // The tones recorded from sample `from` on, up to what has been played by now.
  std::vector<ToneSegment> tonesSince(std::size_t from) {
    auto samples = recorder_.recordedUntil(monotonicNowNs());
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
  std::string backEnd;  // KEYCLACK_AUDIO; empty: the automatic order
};

void PrintTo(const TypeCase& typed, std::ostream* out) {
  *out << '"' << typed.text << "\" at " << typed.tempo << " " << typed.backEnd;
}

class TypeCharactersTest : public testing::TestWithParam<TypeCase> {};

// Characters and words follow each other with exactly 3 and 7 units between them: the
// next character is queued before the last rest runs out.
TEST_P(TypeCharactersTest, SpacingIsExactWithNoPauseBetweenCharacters) {
  const auto& param = GetParam();
  TrainerSession trainer(param.backEnd);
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
  // The device lingers open a while after the sound: it is the back end asked for.
  const std::string clients = trainer.server().clientNames();
  EXPECT_NE(clients.find(clientNameOn(param.backEnd)), std::string::npos) << clients;

  const auto expected = morseTimeline(param.text, *ticksAtTempo(param.tempo));
  EXPECT_EQ(compareWithTimeline(trainer.tonesSince(from), expected.tones, kMonitorRateHz, 2, 1.0),
            "");
}

INSTANTIATE_TEST_SUITE_P(Speeds, TypeCharactersTest,
                         testing::Values(TypeCase{'1', 45, "EE E", ""},
                                         TypeCase{'2', 120, "SOS SOS", ""},
                                         TypeCase{'3', 180, "SOS SOS", ""},
                                         TypeCase{'3', 180, "SOS SOS", "alsa"}),
                         [](const auto& info) {
                           return "tempo" + std::to_string(info.param.tempo) +
                                  (info.param.backEnd.empty() ? "" : "_on_" + info.param.backEnd);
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

// Enter to the next prompt while a line is sent: the time line's own length (to the return
// of the last character's pattern), the CPU share the trainer used meanwhile, and whether the
// prompt came back at all.
struct SendTiming {
  bool promptBack = false;
  double seconds = 0;
  double expectedSeconds = 0;
  double cpuShare = 0;
};

SendTiming timeASend(PtySession& session, const std::string& text, int tempo,
                     const std::function<void()>& whileSending = {}) {
  SendTiming timing;
  const auto ticks = *ticksAtTempo(tempo);
  timing.expectedSeconds =
      static_cast<double>(morseTimeline(text, ticks).totalTicks - ticks.restTicks - 1) *
      kTickSeconds;
  session.type(text);
  if (!session.waitForScreen(
          [&](PtySession& s) { return upper(s.row(4)) == upper("Enter Character(s): " + text); },
          kScreenTimeout)) {
    return timing;
  }
  const double cpuBefore = cpuSecondsOf(session.pid());
  const auto start = std::chrono::steady_clock::now();
  session.type("\r");
  if (whileSending) whileSending();
  timing.promptBack =
      session.waitForScreen([](PtySession& s) { return s.row(4) == "Enter Character(s):"; }, 30s);
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.cpuShare = (cpuSecondsOf(session.pid()) - cpuBefore) / timing.seconds;
  return timing;
}

bool openTypeCharacters(PtySession& session, char speedChoice) {
  session.type("s\r");
  if (!session.waitForText("(3) Twenty WPM", kScreenTimeout)) return false;
  session.type(std::string(1, speedChoice) + "\r");
  if (!session.waitForScreen(
          [](PtySession& s) { return s.row(4).find("(L)earn") != std::string::npos; },
          kScreenTimeout)) {
    return false;
  }
  session.type("t\r");
  return session.waitForText("Enter Character(s): ", kScreenTimeout);
}

// A server frozen before the trainer starts: the menu comes as fast as ever (no device is
// opened for it), and a send keeps its time line with next to no CPU, its first character
// included, since the opening gives up within a fraction of that character.
TEST(HungServer, FrozenAtStartStallsNeitherTheMenuNorTheTicks) {
  SoundServer server;
  server.freeze();
  const auto start = std::chrono::steady_clock::now();
  PtySession session(KEYCLACK_BINARY, trainerEnvironment(server, ""));
  ASSERT_TRUE(session.waitForText("(L)earn Characters", kScreenTimeout)) << session.screenText();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_TRUE(openTypeCharacters(session, '2')) << session.screenText();

  const SendTiming sent = timeASend(session, "EE E", 120);
  ASSERT_TRUE(sent.promptBack) << session.screenText();
  EXPECT_GT(sent.seconds, sent.expectedSeconds - 0.01);
  EXPECT_LT(sent.seconds, sent.expectedSeconds + 0.1);
  EXPECT_LT(sent.cpuShare, kMostCpuShare);
}

// Frozen in the middle of a send: the speaker notices the stalled stream, goes on silently
// on the same time line (the ticks it held up run at once) and does not spin.
TEST(HungServer, FrozenMidSendTheSendGoesOnSilently) {
  SoundServer server;
  MonitorRecorder recorder(server);
  PtySession session(KEYCLACK_BINARY, trainerEnvironment(server, ""));
  ASSERT_TRUE(session.waitForText("(L)earn Characters", kScreenTimeout)) << session.screenText();
  ASSERT_TRUE(openTypeCharacters(session, '2')) << session.screenText();

  const std::size_t from = recorder.snapshot().size();
  std::int64_t frozeNs = 0;
  const SendTiming sent = timeASend(session, "SOS SOS", 120, [&] {
    std::this_thread::sleep_for(800ms);
    frozeNs = monotonicNowNs();
    server.freeze();
  });
  ASSERT_TRUE(sent.promptBack) << session.screenText();
  EXPECT_GT(sent.seconds, sent.expectedSeconds - 0.01);
  EXPECT_LT(sent.seconds, sent.expectedSeconds + 0.5);
  EXPECT_LT(sent.cpuShare, kMostCpuShare);
  server.thaw();
  // Only what played before the freeze: a frozen server's monitor made nothing meanwhile.
  auto samples = recorder.recordedUntil(frozeNs);
  const auto heard =
      findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz);
  EXPECT_GE(heard.size(), 2u) << "the send began through the server";
}

class LaterServerTest : public testing::TestWithParam<std::string> {};

// No server when the trainer first sounds: that run is silent. A server started after it
// is found when the device is next tried, a few seconds later: on ALSA with the host's own
// configuration too, whose choice of `default` depends on whether a server runs.
TEST_P(LaterServerTest, AServerStartedAfterAFailedOpenIsUsedLater) {
  const std::string backEnd = GetParam();
  if (backEnd == "alsa" && std::filesystem::exists("/dev/snd")) {
    GTEST_SKIP() << "a sound card would take ALSA's default before any server";
  }
  SoundServer server(SoundServer::Mode::Absent, backEnd == "alsa"
                                                    ? SoundServer::AlsaRouting::Stock
                                                    : SoundServer::AlsaRouting::ToThisServer);
  PtySession session(KEYCLACK_BINARY, trainerEnvironment(server, backEnd));
  ASSERT_TRUE(session.waitForText("(L)earn Characters", kScreenTimeout)) << session.screenText();
  ASSERT_TRUE(openTypeCharacters(session, '3')) << session.screenText();
  const auto failedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(timeASend(session, "E", 180).promptBack) << session.screenText();

  server.start();
  MonitorRecorder recorder(server);
  std::this_thread::sleep_until(
      failedAt + std::chrono::milliseconds(SpeakerEngine::kRetryAfterRefusalMs + 200));
  const std::size_t from = recorder.snapshot().size();
  ASSERT_TRUE(timeASend(session, "EE", 180).promptBack) << session.screenText();
  const std::string clients = server.clientNames();
  EXPECT_NE(clients.find(clientNameOn(backEnd)), std::string::npos) << clients;
  auto samples = recorder.recordedUntil(monotonicNowNs());
  const auto heard =
      findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz);
  EXPECT_EQ(compareWithTimeline(heard, morseTimeline("EE", *ticksAtTempo(180)).tones,
                                kMonitorRateHz, 2, 1.0),
            "");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LaterServerTest, testing::Values("", "alsa"),
                         [](const auto& info) {
                           return info.param.empty() ? std::string("native") : info.param;
                         });

}  // namespace
}  // namespace keyclack::e2e
