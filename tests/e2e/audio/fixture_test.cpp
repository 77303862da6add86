// The recorder and the analysis checked on signals whose edges are known exactly,
// before they are trusted to judge the speaker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/audio/tone_analysis.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kAmplitude = 6000;

struct KnownSignal {
  std::string text;
  int tempo;
};

void PrintTo(const KnownSignal& signal, std::ostream* out) {
  *out << '"' << signal.text << "\" at " << signal.tempo;
}

class KnownSignalTest : public testing::TestWithParam<KnownSignal> {};

// Each edge is found at its exact sample, and the pitch within a fraction of a hertz,
// even with a lead-in that is no whole number of ticks.
TEST_P(KnownSignalTest, AnalysisFindsEveryEdgeExactly) {
  const auto ticks = *ticksAtTempo(GetParam().tempo);
  const auto timeline = morseTimeline(GetParam().text, ticks);
  const std::int64_t lead = 1234;
  const auto signal =
      renderSquareTones(timeline.tones, lead, lead + tickEdgeSample(timeline.totalTicks, 48000),
                        kTrainerToneHz, kAmplitude, 48000);

  const auto segments = findToneSegments(signal, 48000);

  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front().onsetSample, lead);
  EXPECT_EQ(compareWithTimeline(segments, timeline.tones, 48000, 0, 0.3), "");
}

INSTANTIATE_TEST_SUITE_P(Tempos, KnownSignalTest,
                         testing::Values(KnownSignal{"TS", 45}, KnownSignal{"EE E", 120},
                                         KnownSignal{"SOS", 180}),
                         [](const auto& info) {
                           std::string name =
                               info.param.text + "_at_" + std::to_string(info.param.tempo);
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST(ToneAnalysis, TimelineAgreesWithRealisedLengths) {
  // A dot at tempo 45: on 115 ticks, then gap and rest 148 ticks of silence, three rests
  // more to end "E", four for the word gap: the next tone starts 115+16+3*132+4*132.
  const auto timeline = morseTimeline("E E", *ticksAtTempo(45));
  ASSERT_EQ(timeline.tones.size(), 2u);
  EXPECT_EQ(timeline.tones[0].endTick, 115);
  EXPECT_EQ(timeline.tones[1].startTick, 115 + 16 + 7 * 132);
  EXPECT_EQ(timeline.totalTicks, 115 + 16 + 7 * 132 + 115 + 16 + 3 * 132);
  EXPECT_EQ(tickEdgeSample(1193182, 48000), 2048 * 48000);
  EXPECT_EQ(tickEdgeSample(115, 48000), 9475);  // 9474.8
}

TEST(ToneAnalysis, DecodesCharactersFromToneLengths) {
  for (const char character : std::string("AQ05")) {
    const auto ticks = *ticksAtTempo(120);
    const auto timeline = morseTimeline(std::string(1, character), ticks);
    const auto signal =
        renderSquareTones(timeline.tones, 100, 100 + tickEdgeSample(timeline.totalTicks, 48000),
                          kTrainerToneHz, kAmplitude, 48000);
    EXPECT_EQ(decodeCharacter(findToneSegments(signal, 48000), ticks, 48000), character);
  }
}

// The comparison catches the faults it is there for, down to a few samples: silence that
// grew between tones, and a hole inside a tone.
TEST(ToneAnalysis, ComparisonNamesDropoutsAndLateTones) {
  const auto ticks = *ticksAtTempo(180);
  const auto timeline = morseTimeline("SOS", ticks);
  const auto total = tickEdgeSample(timeline.totalTicks, 48000) + 500;
  const auto clean =
      renderSquareTones(timeline.tones, 100, total, kTrainerToneHz, kAmplitude, 48000);
  const std::int64_t secondOnset = 100 + tickEdgeSample(timeline.tones[1].startTick, 48000);

  auto late = clean;  // three extra samples of silence before the second tone
  late.insert(late.begin() + secondOnset, 3, 0);
  EXPECT_NE(compareWithTimeline(findToneSegments(late, 48000), timeline.tones, 48000, 2, 1.0)
                .find("silence before tone 1 is 3 samples longer"),
            std::string::npos);

  auto cut = clean;  // 96 samples of silence 500 samples into the second tone
  cut.insert(cut.begin() + secondOnset + 500, 96, 0);
  EXPECT_NE(compareWithTimeline(findToneSegments(cut, 48000), timeline.tones, 48000, 2, 1.0)
                .find("tone 1 cut by 96 samples of silence 500 samples after its onset"),
            std::string::npos);

  EXPECT_EQ(compareWithTimeline(findToneSegments(clean, 48000), timeline.tones, 48000, 2, 1.0), "");
}

// Through the real server: what is played comes back with every edge in place.
TEST(SoundServerFixture, RecordsWhatIsPlayedSampleExact) {
  SoundServer server;
  MonitorRecorder recorder(server);

  const auto ticks = *ticksAtTempo(180);
  const auto timeline = morseTimeline("SOS", ticks);
  const std::int64_t lead = 480;
  const auto signal =
      renderSquareTones(timeline.tones, lead, lead + tickEdgeSample(timeline.totalTicks, 48000),
                        kTrainerToneHz, kAmplitude, 48000);
  const auto file = server.folder() / "signal.raw";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()),
             static_cast<std::streamsize>(signal.size() * sizeof(std::int16_t)));

  SpawnOptions play;
  play.argv = {"pacat",
               "--playback",
               "--raw",
               "--format=s16le",
               "--channels=1",
               "--rate=48000",
               "--latency-msec=20",
               "--device=" + server.sinkName(),
               file.string()};
  play.environment = server.clientEnvironment();
  EXPECT_EQ(runCommand(play, 10s), 0);
  const auto recorded = recorder.stop();

  const auto segments = findToneSegments(recorded, kMonitorRateHz);
  EXPECT_EQ(peakMagnitude(recorded), kAmplitude);
  EXPECT_EQ(compareWithTimeline(segments, timeline.tones, kMonitorRateHz, 0, 0.3), "");
}

TEST(SoundServerFixture, TearsDownServerAndFolder) {
  std::filesystem::path folder;
  {
    SoundServer server;
    folder = server.folder();
    EXPECT_TRUE(std::filesystem::exists(folder / "native"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace keyclack::e2e
