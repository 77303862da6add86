// The real audio speaker under ToneOutput and TonePlayer, heard through a private sound
// server: every edge on the tick time line, and the same time line with no server or
// when the server dies mid-pattern.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/audio/tone_analysis.h"
#include "trainer/morse_table.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

constexpr double kTickNs = 2048.0 * 1e9 / 1193182.0;

// Text sent at one tempo: the tempo pattern, then one pattern per character.
struct Passage {
  int tempo;
  std::string text;
};

void PrintTo(const Passage& passage, std::ostream* out) {
  *out << '"' << passage.text << "\" at " << passage.tempo;
}

struct Plan {
  std::vector<std::string> patterns;
  Timeline timeline;
  // For each sounding pattern: its index among `patterns` and the tick at which its
  // foreground call must return (the last tick of its next-to-last rest).
  std::vector<std::pair<std::size_t, std::int64_t>> returnTicks;
};

Plan planFor(const std::vector<Passage>& passages) {
  Plan plan;
  std::int64_t offset = 0;
  for (const auto& passage : passages) {
    const auto ticks = *ticksAtTempo(passage.tempo);
    plan.patterns.push_back("T" + std::to_string(passage.tempo));
    std::int64_t end = offset;
    for (const char character : passage.text) {
      const std::string one(1, character);
      plan.patterns.push_back(character == ' ' ? std::string(wordGapPattern())
                                               : std::string(*patternOfCharacter(character)));
      // A lone word gap starts no tone, so its length comes from the rests alone.
      end += character == ' ' ? 4 * ticks.restTicks : morseTimeline(one, ticks).totalTicks;
      plan.returnTicks.emplace_back(plan.patterns.size() - 1, end - ticks.restTicks - 1);
    }
    const auto part = morseTimeline(passage.text, ticks);
    for (auto tone : part.tones) {
      tone.startTick += offset;
      tone.endTick += offset;
      plan.timeline.tones.push_back(tone);
    }
    offset += part.totalTicks;
  }
  plan.timeline.totalTicks = offset;
  return plan;
}

struct DriverRun {
  std::optional<int> exitCode;
  std::string output;
  std::vector<std::int64_t> beginNs;  // per pattern
  std::vector<std::int64_t> endNs;
  std::int64_t stoppedNs = 0;
};

DriverRun runDriver(const SoundServer& server, const std::vector<std::string>& patterns,
                    const std::function<void()>& whilePlaying = {}) {
  const auto outputPath = server.folder() / "driver.out";
  const int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  SpawnOptions options;
  options.argv = {KEYCLACK_E2E_DRIVER};
  options.argv.insert(options.argv.end(), patterns.begin(), patterns.end());
  options.environment = server.clientEnvironment();
  options.stdoutFd = outputFd;
  options.stderrFd = outputFd;
  DriverRun run;
  {
    ChildProcess driver(options);
    close(outputFd);
    if (whilePlaying) whilePlaying();
    run.exitCode = driver.waitFor(30s);
  }
  std::ifstream in(outputPath);
  std::string line;
  while (std::getline(in, line)) {
    run.output += line + "\n";
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "pattern") {
      int index = 0;
      long long begin = 0, end = 0;
      words >> index >> begin >> end;
      run.beginNs.push_back(begin);
      run.endNs.push_back(end);
    } else if (word == "stopped") {
      long long at = 0;
      words >> at;
      run.stoppedNs = at;
    }
  }
  return run;
}

// Each call returns, and the output stops, when the tick time line says, measured on
// the monotonic clock from the start of the first sounding call.
void expectPacedByTimeline(const DriverRun& run, const Plan& plan, double earlyMs, double lateMs) {
  ASSERT_EQ(run.endNs.size(), plan.patterns.size()) << run.output;
  ASSERT_FALSE(plan.returnTicks.empty());
  const std::int64_t origin = run.beginNs[plan.returnTicks.front().first];
  const auto check = [&](const char* what, std::int64_t atNs, std::int64_t tick) {
    const double offMs = (static_cast<double>(atNs - origin) - tick * kTickNs) / 1e6;
    EXPECT_TRUE(offMs >= -earlyMs && offMs <= lateMs)
        << what << " at tick " << tick << " came " << offMs << " ms off the time line";
  };
  for (const auto& [index, tick] : plan.returnTicks) check("return", run.endNs[index], tick);
  check("stop", run.stoppedNs, plan.timeline.totalTicks);
}

class PatternTimingTest : public testing::TestWithParam<std::vector<Passage>> {};

TEST_P(PatternTimingTest, EveryEdgeFallsOnTheTickTimeLine) {
  const Plan plan = planFor(GetParam());
  SoundServer server;
  MonitorRecorder recorder(server);

  const DriverRun run = runDriver(server, plan.patterns);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const auto segments = findToneSegments(recorder.stop(), kMonitorRateHz);
  EXPECT_EQ(compareWithTimeline(segments, plan.timeline.tones, kMonitorRateHz, 2, 1.0), "")
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Tempos, PatternTimingTest,
    testing::Values(std::vector<Passage>{{45, "TS"}}, std::vector<Passage>{{120, "ETS"}},
                    std::vector<Passage>{{180, "ETS"}},
                    // The new tempo is set while the last rest at the old one still plays:
                    // that call returns in the rest's last tick, which leaves one tick to
                    // queue the next pattern before the output runs dry.
                    std::vector<Passage>{{45, "E"}, {180, "ET"}},
                    std::vector<Passage>{{45, "EE E"}}),
    [](const auto& info) {
      std::string name;
      for (const auto& passage : info.param) {
        name +=
            (name.empty() ? "" : "_then_") + passage.text + "_at_" + std::to_string(passage.tempo);
      }
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(SilentSpeaker, KeepsTheTimeLineWithNoServer) {
  const Plan plan = planFor({{120, "ETS"}});
  SoundServer absent(SoundServer::Mode::Absent);

  const DriverRun run = runDriver(absent, plan.patterns);

  ASSERT_EQ(run.exitCode, 0) << run.output;
  expectPacedByTimeline(run, plan, 10, 60);
}

TEST(SilentSpeaker, TakesOverWhenTheServerDiesMidPattern) {
  const Plan plan = planFor({{120, "SOS"}});
  SoundServer server;
  MonitorRecorder recorder(server);

  const DriverRun run = runDriver(server, plan.patterns, [&] {
    std::this_thread::sleep_for(500ms);  // during the first S
    server.kill();
  });

  ASSERT_EQ(run.exitCode, 0) << run.output;
  expectPacedByTimeline(run, plan, 150, 400);
  // The sound was really going through the server until it died.
  auto heard = findToneSegments(recorder.stop(), kMonitorRateHz);
  ASSERT_GE(heard.size(), 2u);
  heard.pop_back();  // may be cut off by the kill
  const std::vector<ToneSpan> prefix(plan.timeline.tones.begin(),
                                     plan.timeline.tones.begin() + heard.size());
  EXPECT_EQ(compareWithTimeline(heard, prefix, kMonitorRateHz, 2, 1.0), "");
}

}  // namespace
}  // namespace keyclack::e2e
