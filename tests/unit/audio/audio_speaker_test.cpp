// The speaker with its own audio thread, driven by the tone output from the test's thread as
// the trainer drives it: what is heard, and which signals its thread takes. Built for
// ThreadSanitizer too: these are the tests that show the two threads share nothing unsafely.
#include "platform/audio/audio_speaker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/posix/monotonic_clock.h"
#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/audio/audio_test_fakes.h"
#include "trainer/morse_table.h"

namespace keyclack::testing {
namespace {

class RealClock final : public MonotonicClock {
 public:
  std::int64_t nowNs() override { return monotonicNs(); }
};

// A short send through the audio thread to a device playing in real time: what it heard is
// what the tick rules sound, tone for tone and sample for sample, and the calls waited for it.
TEST(AudioSpeaker, AThreadWritingAheadSoundsWhatTheTickRulesSound) {
  RealClock clock;
  auto owned = std::make_unique<FakeSink>(clock);
  FakeSink& sink = *owned;
  std::vector<std::unique_ptr<PcmSink>> sinks;
  sinks.push_back(std::move(owned));
  AudioSpeaker speaker(std::move(sinks));
  ToneOutput output(speaker, speaker);
  output.initToneOutput();
  TonePlayer player(output);

  std::vector<std::string> patterns{"T180"};
  for (const char c : std::string("TEN")) patterns.emplace_back(*patternOfCharacter(c));
  const std::int64_t start = clock.nowNs();
  for (const auto& pattern : patterns) player.playPattern(pattern);
  output.waitUntilStopped();
  const double seconds = static_cast<double>(clock.nowNs() - start) / 1e9;
  speaker.shutdown();  // joins the audio thread: the tape is the test's from here on

  VirtualSound reference;
  for (const auto& pattern : patterns) reference.player.playPattern(pattern);
  reference.speaker.runUntilStopped();
  const auto tones = reference.speaker.tones();
  ToneEdges heard;
  heard.feed(sink.tape);
  ASSERT_EQ(heard.onsets.size(), tones.size());
  // A trainer thread held up past the device's margin on a loaded machine ends the run and
  // starts the next exactly where it ended: its ticks then fall on a grid of their own, within
  // a sample of the old one's, and never with a gap.
  const std::uint64_t runStart = reference.speaker.runStartTick();
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const auto want =
        static_cast<std::int64_t>(exactEdgeSample(tones[i].startTick - runStart, 48000) -
                                  exactEdgeSample(tones[0].startTick - runStart, 48000));
    const auto got = static_cast<std::int64_t>(heard.onsets[i] - heard.onsets[0]);
    EXPECT_LE(std::llabs(got - want), 1) << "tone " << i;
    const auto length = static_cast<std::int64_t>(
        exactEdgeSample(tones[i].startTick + tones[i].lengthTicks - runStart, 48000) -
        exactEdgeSample(tones[i].startTick - runStart, 48000));
    EXPECT_LE(std::llabs(static_cast<std::int64_t>(heard.ends[i] - heard.onsets[i]) - length), 1)
        << "tone " << i;
  }
  // The stop tick's time on the device's clock, which here is the monotonic one.
  const double expected = static_cast<double>(reference.speaker.runTick()) * 2048.0 / 1193182.0;
  EXPECT_GT(seconds, expected - 0.005);
  EXPECT_LT(seconds, expected + 0.1);
  EXPECT_EQ(sink.lateWrites, 0u);
}

// The signal mask of the first thread of this process with that name.
std::optional<std::uint64_t> blockedIn(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return std::nullopt;
}

bool has(std::uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1u; }

// Signals sent to the process reach the trainer thread only, whose handlers give the terminal
// back; the audio thread keeps only the faults it could cause itself.
TEST(AudioSpeaker, ItsThreadTakesNoSignalSentToTheProcess) {
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
  RealClock clock;
  std::vector<std::unique_ptr<PcmSink>> sinks;
  sinks.push_back(std::make_unique<FakeSink>(clock));
  AudioSpeaker speaker(std::move(sinks));
  // A new thread holds every signal until it starts running: read it once it has placed a
  // run's first tick, which only it does.
  const std::vector<ToneSegment> schedule{{0, 9, 1355}};
  speaker.speakerOn(schedule);
  speaker.awaitTick(0);
  const std::optional<std::uint64_t> mask = blockedIn("keyclack-audio");
  ASSERT_TRUE(mask.has_value()) << "no thread named keyclack-audio";
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE}) {
    EXPECT_TRUE(has(*mask, signal)) << strsignal(signal);
  }
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_FALSE(has(*mask, fault)) << strsignal(fault);
  }
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << strsignal(signal);
  }
  speaker.shutdown();
}

}  // namespace
}  // namespace keyclack::testing
