// The page's sound, recorded from the private sound server's null sink: every tone and
// silence of a send on the tick time line within 2 samples, at the trainer's pitch; the
// drill's character heard and judged; how soon a tone queued after a pause is heard.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/tone_analysis.h"
#include "tests/e2e/web/web_test_support.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

// How far the browser's audio path wavers around the output latency it reports.
constexpr double kPathWaverMs = 40;

// The output latency the page reports for the browser's audio path, in ms; -1 if none.
double reportedOutputLatencyMs(const std::string& soundDetail) {
  const std::string key = "output latency ";
  const auto at = soundDetail.find(key);
  return at == std::string::npos ? -1 : std::atof(soundDetail.c_str() + at + key.size());
}

// How long a send of `text` takes on the time line, from Enter to the return of its last
// character's pattern, when the prompt comes back.
double sendSeconds(const std::string& text, int tempo) {
  const auto ticks = *ticksAtTempo(tempo);
  const auto totalTicks = morseTimeline(text, ticks).totalTicks;
  return static_cast<double>(totalTicks - ticks.restTicks - 1) * 2048.0 / 1193182.0;
}

class PageSoundTest : public WebPageTest {
 protected:
  void SetUp() override {
    WebPageTest::SetUp();
    recorder_ = std::make_unique<MonitorRecorder>(*sound_);
  }
  std::size_t recorded() { return recorder_->snapshot().size(); }
  // What the page has played by now, once the browser's audio path has brought it to the sink.
  std::vector<ToneSegment> tonesSince(std::size_t from) {
    const double pathMs =
        std::max(0.0, reportedOutputLatencyMs(page_->screen().soundDetail)) + kPathWaverMs;
    const auto samples =
        recorder_->recordedUntil(monotonicNowNs() + static_cast<std::int64_t>(pathMs * 1e6));
    return findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz);
  }
  bool openTypeCharacters(char speedChoice) {
    if (!startAtMenu() || !chooseSpeed(speedChoice)) return false;
    answer("t");
    return promptBack();
  }
  bool promptBack(std::chrono::milliseconds timeout = 5s) {
    return waitUntil(
        [](const PageScreen& s) {
          return s.row(4) == "Enter Character(s):" && pageWaitingAt(s, 4, 21);
        },
        "the sender's prompt", timeout);
  }
  // Every tone and silence of `text` since sample `from`, on the tick time line within 2
  // samples, at the trainer's pitch within 1 Hz; and the page still sounding.
  void expectSentOnTheTimeLine(std::size_t from, const std::string& text, int tempo) {
    const auto expected = morseTimeline(text, *ticksAtTempo(tempo));
    EXPECT_EQ(compareWithTimeline(tonesSince(from), expected.tones, kMonitorRateHz, 2, 1.0), "");
    expectSoundOn();
  }
  void expectSoundOn() {
    const PageScreen s = page_->screen();
    EXPECT_EQ(s.sound, "Sound is on.");
    EXPECT_EQ(s.soundDetail.find("too late"), std::string::npos) << s.soundDetail;
  }

  std::unique_ptr<MonitorRecorder> recorder_;
};

class PageSoundInBothTest : public PageSoundTest, public ::testing::WithParamInterface<Browser> {
 protected:
  Browser browser() const override { return GetParam(); }
};

TEST_P(PageSoundInBothTest, ATypedLineIsSentOnTheTickTimeLine) {
  ASSERT_TRUE(openTypeCharacters('3'));
  const std::size_t from = recorded();
  answer("sos sos");
  ASSERT_TRUE(waitUntil(
      [](const PageScreen& s) { return s.row(4) == "Enter Character(s): SOS SOS"; }, "the echo"));
  ASSERT_TRUE(promptBack(20s));
  expectSentOnTheTimeLine(from, "SOS SOS", 180);
}

TEST_F(PageSoundTest, TheSignOffIsSentAtTempo180OnTheTickTimeLine) {
  ASSERT_TRUE(startAtMenu());
  ASSERT_TRUE(chooseSpeed('2'));
  const std::size_t from = recorded();
  answer("e");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.ended; }, "the end", 20s));
  expectSentOnTheTimeLine(from, "73DEQOVRIN", 180);
}

// The drill's character, read back from what is heard, is judged correct; twice, so that the
// second turn's sound is checked too.
TEST_F(PageSoundTest, TheCharacterHeardInLearnIsTheOneJudgedCorrect) {
  ASSERT_TRUE(startAtMenu());
  ASSERT_TRUE(chooseSpeed('3'));
  const auto ticks = *ticksAtTempo(180);
  std::size_t from = recorded();
  answer("l");
  for (int turn = 0; turn < 2; ++turn) {
    ASSERT_TRUE(waitUntil(
        [](const PageScreen& s) { return s.contains("What Letter:") && !s.contains("Correct!"); },
        "the drill's question"));
    const auto tones = tonesSince(from);
    const char heard = decodeCharacter(tones, ticks, kMonitorRateHz);
    ASSERT_NE(heard, 0) << tones.size() << " tones decode to no character; "
                        << page_->screen().sound;
    EXPECT_EQ(compareWithTimeline(tones, morseTimeline(std::string(1, heard), ticks).tones,
                                  kMonitorRateHz, 2, 1.0),
              "");
    answer(std::string(1, heard));
    ASSERT_TRUE(waitUntil(
        [](const PageScreen& s) { return s.contains("Correct! [Press Enter To Continue]"); },
        std::string("the answer ") + heard + " judged correct"));
    from = recorded();
    answer("");
  }
  expectSoundOn();
}

// The page's very first sound, the first key of the page starting the browser's audio a
// moment before: the drill's character is heard whole, on the tick time line.
TEST_F(PageSoundTest, TheFirstSoundOfAFreshPageIsHeardWhole) {
  ASSERT_TRUE(startAtMenu());
  const std::size_t from = recorded();
  answer("l");  // the first key the page has had
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.contains("What Letter:"); },
                        "the drill's question", 10s));
  const auto ticks = *ticksAtTempo(45);
  const auto tones = tonesSince(from);
  const char heard = decodeCharacter(tones, ticks, kMonitorRateHz);
  ASSERT_NE(heard, 0) << tones.size() << " tones decode to no character; "
                      << page_->screen().soundDetail;
  EXPECT_EQ(compareWithTimeline(tones, morseTimeline(std::string(1, heard), ticks).tones,
                                kMonitorRateHz, 2, 1.0),
            "");
  expectSoundOn();
}

// A tone queued after a pause, with the audio device still open and after it has gone to
// sleep: from Enter to its first sample heard, less the output latency the browser reports
// for its own audio path, is the time the page takes to put it on the audio clock: under
// 30 ms. The browser's path wavers by some milliseconds around what it reports, so each tone
// is held to 40 ms and their median to 30.
TEST_F(PageSoundTest, AToneQueuedAfterAPauseStartsWithin30msOfItsKey) {
  // A recorder of small blocks makes the sink render in small blocks too, so that the time a
  // sample reaches the recorder is close to the time it sounded.
  recorder_ = std::make_unique<MonitorRecorder>(*sound_, 2);
  ASSERT_TRUE(openTypeCharacters('3'));
  // The page's first sound waits for the browser's fresh audio stream to settle.
  answer("e");
  ASSERT_TRUE(promptBack());
  std::vector<double> pageMs;
  for (const auto pause : {500ms, 3000ms, 700ms, 2500ms, 500ms, 3000ms}) {
    std::this_thread::sleep_for(pause);
    const std::size_t from = recorded();
    page_->type("e");
    const std::int64_t enterNs = answer("");
    ASSERT_TRUE(promptBack());
    const auto tones = tonesSince(from);
    ASSERT_FALSE(tones.empty()) << "after a pause of " << pause.count() << " ms";
    const std::int64_t heardNs = recorder_->captureTimeNs(from + tones.front().onsetSample);
    const double heardMs = static_cast<double>(heardNs - enterNs) / 1e6;
    const double outputMs = reportedOutputLatencyMs(page_->screen().soundDetail);
    ASSERT_GE(outputMs, 0) << page_->screen().soundDetail;
    std::printf(
        "pause %lld ms: Enter to the first sample heard %.1f ms, of which the browser's "
        "output latency %.0f ms\n",
        static_cast<long long>(pause.count()), heardMs, outputMs);
    EXPECT_LT(heardMs - outputMs, 40.0) << "after a pause of " << pause.count() << " ms";
    pageMs.push_back(heardMs - outputMs);
  }
  std::sort(pageMs.begin(), pageMs.end());
  EXPECT_LT((pageMs[2] + pageMs[3]) / 2, 30.0);
  expectSoundOn();
}

// Without Web Audio the page says that it cannot play, and a send keeps its time line: Enter
// to the prompt's return takes the line's own length, on the silent clock.
TEST_F(PageSoundTest, WithoutSoundThePageSaysSoAndKeepsTheTiming) {
  reopenWithout("AudioContext");
  ASSERT_TRUE(openTypeCharacters('2'));
  const std::string text = "EE E";
  const double expectedSeconds = sendSeconds(text, 120);
  page_->type(text);
  const std::int64_t enterNs = answer("");
  ASSERT_TRUE(promptBack(10s));
  const double seconds = static_cast<double>(monotonicNowNs() - enterNs) / 1e9;
  // The prompt is seen by polling the page, a few hundredths late at most.
  EXPECT_GT(seconds, expectedSeconds - 0.01);
  EXPECT_LT(seconds, expectedSeconds + 0.15);
  EXPECT_EQ(page_->screen().sound,
            "No sound: this browser has no Web Audio. The trainer goes on silently, with the "
            "same timing.");
  EXPECT_TRUE(tonesSince(0).empty());
}

// The sound server hangs in the middle of a send: the page notices its audio clock standing
// still, says so, and goes on silently on the same time line (the ticks held up fall at once).
// The send takes its own length, and at most the time the stop took to notice more.
TEST_F(PageSoundTest, SoundThatStopsMidSendLeavesTheSendOnItsTimeLine) {
  ASSERT_TRUE(openTypeCharacters('2'));
  answer("e");  // the page's first sound, once its audio has settled
  ASSERT_TRUE(promptBack());
  const std::string text = "SOS SOS";
  const double expectedSeconds = sendSeconds(text, 120);
  page_->type(text);
  const std::int64_t enterNs = answer("");
  std::this_thread::sleep_for(800ms);
  sound_->freeze();
  const bool back = promptBack(20s);
  const double seconds = static_cast<double>(monotonicNowNs() - enterNs) / 1e9;
  sound_->thaw();
  ASSERT_TRUE(back);
  EXPECT_GT(seconds, expectedSeconds - 0.01);
  EXPECT_LT(seconds, expectedSeconds + 0.5);
  EXPECT_TRUE(page_->screen().sound.starts_with("No sound: the audio device stopped."))
      << page_->screen().sound;
}

INSTANTIATE_TEST_SUITE_P(Browsers, PageSoundInBothTest,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), browserName);

}  // namespace
}  // namespace keyclack::e2e
