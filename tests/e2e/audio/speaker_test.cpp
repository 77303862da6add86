// The real audio speaker under ToneOutput and TonePlayer, heard through a private sound
// server on its native protocol and through ALSA: every edge on the tick time line, and
// the same time line with no server, or when the server dies or hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/socket_relay.h"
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
  std::string counters;  // the speaker's counters as the driver printed them
  std::string output;
  std::int64_t readyNs = 0;
  std::vector<std::int64_t> beginNs;  // per pattern
  std::vector<std::int64_t> endNs;
  std::int64_t stoppedNs = 0;
  std::string device;  // the back end that last played: "pulse", "alsa" or "none"
  long long deviceFailures = -1;
  long long cpuMs = -1;
  // CPU time per wall time from the driver's start to its stop; far below 1 unless it spins.
  double cpuShare() const {
    return static_cast<double>(cpuMs) * 1e6 / static_cast<double>(stoppedNs - readyNs);
  }
};

// What KEYCLACK_AUDIO names; empty: the automatic order.
std::vector<std::string> backEndEnvironment(const std::string& backEnd) {
  return {"KEYCLACK_AUDIO=" + backEnd};
}

// The back end that plays through a running server when `backEnd` is chosen.
std::string expectedDevice(const std::string& backEnd) {
  return backEnd.empty() ? "pulse" : backEnd;
}

// What a case's name and figures add for a server other than PulseAudio.
const char* serverSuffix(SoundServer::Kind kind) {
  return kind == SoundServer::Kind::PipeWire ? "_on_PipeWire" : "";
}

DriverRun runDriver(const SoundServer& server, const std::vector<std::string>& patterns,
                    const std::function<void()>& whilePlaying = {}, const std::string& backEnd = "",
                    const std::vector<std::string>& extraEnvironment = {}) {
  const auto outputPath = server.folder() / "driver.out";
  const int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  SpawnOptions options;
  options.argv = {KEYCLACK_E2E_DRIVER};
  options.argv.insert(options.argv.end(), patterns.begin(), patterns.end());
  std::vector<std::string> environment = backEndEnvironment(backEnd);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  options.environment = server.clientEnvironment(environment);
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
    } else if (word == "ready") {
      long long at = 0;
      words >> at;
      run.readyNs = at;
    } else if (word == "cpu_ms") {
      words >> run.cpuMs;
    } else if (word == "counters") {
      run.counters = line;
      for (std::string name; words >> name;) {
        if (name == "device") words >> run.device;
        if (name == "failures") words >> run.deviceFailures;
      }
    }
  }
  return run;
}

// Spinning would take most of a core; waiting and rendering take about a hundredth.
constexpr double kMostCpuShare = 0.2;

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

struct TimingCase {
  std::vector<Passage> passages;
  std::string backEnd;  // KEYCLACK_AUDIO; empty: the automatic order
  SoundServer::Kind kind = SoundServer::Kind::PulseAudio;
};

void PrintTo(const TimingCase& timing, std::ostream* out) {
  for (const auto& passage : timing.passages) PrintTo(passage, out);
  *out << " on " << expectedDevice(timing.backEnd);
  if (timing.kind == SoundServer::Kind::PipeWire) *out << " on PipeWire";
}

std::string timingCaseName(const testing::TestParamInfo<TimingCase>& info) {
  std::string name;
  for (const auto& passage : info.param.passages) {
    name += (name.empty() ? "" : "_then_") + passage.text + "_at_" + std::to_string(passage.tempo);
  }
  if (!info.param.backEnd.empty()) name += "_on_" + info.param.backEnd;
  name += serverSuffix(info.param.kind);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

class PatternTimingTest : public testing::TestWithParam<TimingCase> {};

TEST_P(PatternTimingTest, EveryEdgeFallsOnTheTickTimeLine) {
  const Plan plan = planFor(GetParam().passages);
  SoundServer server(SoundServer::Mode::Running, SoundServer::AlsaRouting::ToThisServer,
                     GetParam().kind);
  MonitorRecorder recorder(server);

  const DriverRun run = runDriver(server, plan.patterns, {}, GetParam().backEnd);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.device, expectedDevice(GetParam().backEnd)) << run.output;

  const auto segments = findToneSegments(recorder.stop(), kMonitorRateHz);
  EXPECT_EQ(compareWithTimeline(segments, plan.timeline.tones, kMonitorRateHz, 2, 1.0), "")
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Tempos, PatternTimingTest,
    testing::Values(TimingCase{{{45, "TS"}}, ""}, TimingCase{{{120, "ETS"}}, ""},
                    TimingCase{{{180, "ETS"}}, ""},
                    // The new tempo is set while the last rest at the old one still plays:
                    // that call returns in the rest's last tick, which leaves one tick to
                    // queue the next pattern before the output runs dry.
                    TimingCase{{{45, "E"}, {180, "ET"}}, ""}, TimingCase{{{45, "EE E"}}, ""},
                    TimingCase{{{180, "ETS"}}, "alsa"},
                    TimingCase{{{45, "E"}, {180, "ET"}}, "alsa"},
                    TimingCase{{{180, "PARIS PARIS"}}, "", SoundServer::Kind::PipeWire}),
    timingCaseName);
// Not met (issue 24's note): ALSA through the server's plugin on PipeWire writes ahead less
// than PipeWire's quantum, and loses one now and then between characters. Run by hand with
// --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_NotYet, PatternTimingTest,
                         testing::Values(TimingCase{
                             {{180, "PARIS PARIS"}}, "alsa", SoundServer::Kind::PipeWire}),
                         timingCaseName);

TEST(SilentSpeaker, KeepsTheTimeLineWithNoServer) {
  const Plan plan = planFor({{120, "ETS"}});
  SoundServer absent(SoundServer::Mode::Absent);

  const DriverRun run = runDriver(absent, plan.patterns);

  ASSERT_EQ(run.exitCode, 0) << run.output;
  expectPacedByTimeline(run, plan, 10, 60);
}

TEST(SilentSpeaker, ChosenByTheEnvironmentPlaysNothingOnTheSameTimeLine) {
  const Plan plan = planFor({{120, "ETS"}});
  SoundServer server;
  MonitorRecorder recorder(server);

  const DriverRun run = runDriver(server, plan.patterns, {}, "none");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.device, "none") << run.output;
  EXPECT_EQ(run.deviceFailures, 0) << run.output;
  expectPacedByTimeline(run, plan, 10, 60);
  EXPECT_TRUE(findToneSegments(recorder.stop(), kMonitorRateHz).empty());
}

// Waits until the recording holds a sound, up to a few seconds; false if it never does.
bool awaitFirstSound(const MonitorRecorder& recorder) {
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < limit) {
    const auto samples = recorder.snapshot();
    if (std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; })) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The server in trouble, on each back end that reaches it.
class ServerTroubleTest : public testing::TestWithParam<std::string> {};

// The tones heard before the trouble, the last one perhaps cut short, are the first tones of
// the plan, edge for edge: the sound really went through the server until then.
void expectHeardUntilTheTrouble(MonitorRecorder& recorder, const Plan& plan) {
  auto heard = findToneSegments(recorder.stop(), kMonitorRateHz);
  ASSERT_GE(heard.size(), 2u);
  heard.pop_back();
  const std::vector<ToneSpan> prefix(plan.timeline.tones.begin(),
                                     plan.timeline.tones.begin() + heard.size());
  EXPECT_EQ(compareWithTimeline(heard, prefix, kMonitorRateHz, 2, 1.0), "");
}

// The server killed or frozen during the first S, on each back end: the run goes on silently
// on its time line, without spinning, after what was heard through the server until then.
struct MidSendTrouble {
  const char* name;
  void (SoundServer::*upset)();
  std::string backEnd;
};

class MidSendTroubleTest : public testing::TestWithParam<MidSendTrouble> {};

TEST_P(MidSendTroubleTest, TheSpeakerGoesOnSilentlyWithoutSpinning) {
  const MidSendTrouble& trouble = GetParam();
  const Plan plan = planFor({{120, "SOS"}});
  SoundServer server;
  MonitorRecorder recorder(server);

  const DriverRun run = runDriver(
      server, plan.patterns,
      [&] {
        std::this_thread::sleep_for(500ms);
        (server.*trouble.upset)();
      },
      trouble.backEnd);

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.device, expectedDevice(trouble.backEnd)) << run.output;
  EXPECT_GE(run.deviceFailures, 1) << run.output;
  expectPacedByTimeline(run, plan, 150, 400);
  EXPECT_LT(run.cpuShare(), kMostCpuShare) << run.output;
  server.thaw();
  expectHeardUntilTheTrouble(recorder, plan);
}

INSTANTIATE_TEST_SUITE_P(Troubles, MidSendTroubleTest,
                         testing::Values(MidSendTrouble{"Killed", &SoundServer::kill, ""},
                                         MidSendTrouble{"Killed", &SoundServer::kill, "alsa"},
                                         MidSendTrouble{"Frozen", &SoundServer::freeze, ""},
                                         MidSendTrouble{"Frozen", &SoundServer::freeze, "alsa"}),
                         [](const auto& info) {
                           return std::string(info.param.name) + "_on_" +
                                  expectedDevice(info.param.backEnd);
                         });

// The opening waits for a frozen server only up to its time limit, and the run keeps the
// time line it was asked for: every call returns on time, the first one included.
TEST_P(ServerTroubleTest, FrozenBeforeTheRunTheTicksKeepTheirTimeLine) {
  const Plan plan = planFor({{120, "ETS"}});
  SoundServer server;
  server.freeze();

  const DriverRun run = runDriver(server, plan.patterns, {}, GetParam());

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.device, "none") << run.output;
  expectPacedByTimeline(run, plan, 10, 60);
  EXPECT_LT(run.cpuShare(), kMostCpuShare) << run.output;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ServerTroubleTest, testing::Values("", "alsa"),
                         [](const auto& info) { return expectedDevice(info.param); });

// The server reached through a relay that can hold its answers back, with shared memory off
// so that every byte of sound goes through the relay too.
class RelayedServerTest : public testing::Test {
 protected:
  explicit RelayedServerTest(SoundServer::Kind kind = SoundServer::Kind::PulseAudio)
      : server(SoundServer::Mode::Running, SoundServer::AlsaRouting::ToThisServer, kind),
        relay(server.folder() / "relay", server.folder() / "native") {
    std::ofstream(server.folder() / "relayed-client.conf")
        << "autospawn = no\nenable-shm = no\nenable-memfd = no\n";
  }
  std::vector<std::string> throughTheRelay() const {
    return {"PULSE_SERVER=" + relay.address(),
            "PULSE_CLIENTCONFIG=" + (server.folder() / "relayed-client.conf").string()};
  }
  // Every tone heard is one of the plan's, whole, and where the plan puts it (from the first
  // tone heard) to within `offMs`; and most of them were heard.
  static void expectWholeTonesInPlace(const std::vector<ToneSegment>& heard, const Plan& plan,
                                      std::size_t atLeast, double offMs) {
    ASSERT_GE(heard.size(), atLeast);
    const auto off = static_cast<std::int64_t>(offMs * kMonitorRateHz / 1000);
    const auto startOf = [](const ToneSpan& tone) {
      return tickEdgeSample(tone.startTick, kMonitorRateHz);
    };
    const auto lengthOf = [&](const ToneSpan& tone) {
      return tickEdgeSample(tone.endTick, kMonitorRateHz) - startOf(tone);
    };
    // How many heard tones fall on a tone of the plan, with the first heard taken as `first`.
    const auto placedFrom = [&](const ToneSpan& first) {
      std::size_t placed = 0;
      for (const auto& tone : heard) {
        const std::int64_t at = tone.onsetSample - heard.front().onsetSample + startOf(first);
        for (const auto& planned : plan.timeline.tones) {
          if (std::llabs(at - startOf(planned)) <= off &&
              std::llabs(tone.lengthSamples() - lengthOf(planned)) <= 2) {
            ++placed;
            break;
          }
        }
      }
      return placed;
    };
    std::size_t best = 0;
    for (const auto& candidate : plan.timeline.tones) best = std::max(best, placedFrom(candidate));
    EXPECT_EQ(best, heard.size()) << "tones heard where the plan has none, or cut";
  }

  // Sends the plan through the relay on the native stream, paced within the bounds given,
  // and answers what was heard.
  std::vector<ToneSegment> sendThroughTheRelay(
      const Plan& plan, const std::function<void(MonitorRecorder&)>& whilePlaying, double earlyMs,
      double lateMs) {
    MonitorRecorder recorder(server);
    const auto upset = [&] {
      if (whilePlaying) whilePlaying(recorder);
    };
    const DriverRun run = runDriver(server, plan.patterns, upset, "", throughTheRelay());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.device, "pulse") << run.output;
    expectPacedByTimeline(run, plan, earlyMs, lateMs);
    return findToneSegments(recorder.stop(), kMonitorRateHz);
  }

  SoundServer server;
  SocketRelay relay;
};

// A server that answers its first request only after a quarter of a second (one starting
// up on its socket, say): the run starts on the clock meanwhile, and the stream joins it at
// a tone once the server answers, for the rest of the run.
TEST_F(RelayedServerTest, AServerSlowToAnswerIsUsedFromItsFirstAnswerOn) {
  relay.holdAnswersUntil(SocketRelay::Clock::now() + 250ms);
  const Plan plan = planFor({{120, "SOS"}});
  const auto heard = sendThroughTheRelay(plan, {}, 10, 60);
  expectWholeTonesInPlace(heard, plan, plan.timeline.tones.size() - 3, 0.05);
}

// A server that stops answering for 0.3 s early in a send: the run goes on on the clock, and
// once the server answers again the stream has the rest of the schedule at its place.
TEST_F(RelayedServerTest, AServerThatStopsAnsweringAWhileGetsTheRestOfTheSend) {
  const Plan plan = planFor({{120, "SOS"}});
  const auto heard = sendThroughTheRelay(
      plan,
      [&](MonitorRecorder& recorder) {
        // In the first S, counted from its first sound: the driver's own start-up takes
        // longer on a busy machine, and a hold before the stream plays is another case.
        ASSERT_TRUE(awaitFirstSound(recorder));
        std::this_thread::sleep_for(150ms);
        relay.holdAllUntil(SocketRelay::Clock::now() + 300ms);
      },
      150, 400);
  expectWholeTonesInPlace(heard, plan, plan.timeline.tones.size() - 4, 15);
}

// Where the heard tones fall against the plan, all on one grid: the one that puts most of
// them within `toleranceSamples` of a planned tone, edge for edge.
struct LineCheck {
  std::size_t onTheLine = 0;
  std::vector<std::string> offTheLine;  // heard tones from `fromMs` on that fit no planned one
  std::size_t lostBefore = 0;           // planned tones before `fromMs` not heard on the line
  std::vector<std::size_t> lostAfter;   // planned tones from `fromMs` on not heard on it
  // Where the grid puts the recording's sample 0, in samples from the plan's tick 0.
  std::int64_t gridShift = 0;
  std::string describe() const {
    std::ostringstream out;
    out << onTheLine << " on the line, " << offTheLine.size() << " off it, " << lostBefore
        << " lost before the window's end, " << lostAfter.size() << " lost after it";
    for (const auto& off : offTheLine) out << "\n  off: " << off;
    for (const auto index : lostAfter) out << "\n  lost: tone " << index;
    return out.str();
  }
};

// Where the recording's place on the plan is known roughly, from capture times.
struct RoughPlace {
  std::int64_t shift = 0;  // as LineCheck::gridShift
  std::int64_t withinSamples = 0;
};

LineCheck checkOnTheLine(const std::vector<ToneSegment>& heard, const Plan& plan, double fromMs,
                         std::int64_t toleranceSamples = 2,
                         std::optional<RoughPlace> near = std::nullopt) {
  const auto startOf = [](const ToneSpan& tone) {
    return tickEdgeSample(tone.startTick, kMonitorRateHz);
  };
  const auto endOf = [](const ToneSpan& tone) {
    return tickEdgeSample(tone.endTick, kMonitorRateHz);
  };
  const auto& planned = plan.timeline.tones;
  // The planned tone each heard one matches with the recording shifted by `shift`, or -1.
  const auto matchAt = [&](std::int64_t shift, const ToneSegment& tone) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < planned.size(); ++i) {
      if (std::llabs(tone.onsetSample + shift - startOf(planned[i])) <= toleranceSamples &&
          std::llabs(tone.endSample + shift - endOf(planned[i])) <= toleranceSamples) {
        return static_cast<std::ptrdiff_t>(i);
      }
    }
    return -1;
  };
  std::int64_t bestShift = 0;
  std::size_t best = 0;
  for (const auto& anchor : heard) {
    for (const auto& candidate : planned) {
      const std::int64_t shift = startOf(candidate) - anchor.onsetSample;
      // Where the recording's place is known roughly, only a grid near it: a text that
      // repeats fits a grid a word off as well.
      if (near && std::llabs(shift - near->shift) > near->withinSamples) continue;
      std::size_t placed = 0;
      for (const auto& tone : heard) placed += matchAt(shift, tone) >= 0 ? 1 : 0;
      if (placed > best) {
        best = placed;
        bestShift = shift;
      }
    }
  }
  LineCheck check;
  check.gridShift = bestShift;
  const auto fromSample = static_cast<std::int64_t>(fromMs * kMonitorRateHz / 1000);
  std::vector<bool> found(planned.size(), false);
  for (const auto& tone : heard) {
    const std::ptrdiff_t at = matchAt(bestShift, tone);
    if (at >= 0) {
      found[static_cast<std::size_t>(at)] = true;
      ++check.onTheLine;
    } else if (tone.onsetSample + bestShift >= fromSample) {
      std::ostringstream out;
      out << "at " << 1000.0 * static_cast<double>(tone.onsetSample + bestShift) / kMonitorRateHz
          << " ms, " << tone.lengthSamples() << " samples";
      check.offTheLine.push_back(out.str());
    }
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (found[i]) continue;
    if (startOf(planned[i]) >= fromSample) {
      check.lostAfter.push_back(i);
    } else {
      ++check.lostBefore;
    }
  }
  return check;
}

// The screen's time for the send: from the first sounding call to the output's stop, against
// the plan's length.
double screenOverMs(const DriverRun& run, const Plan& plan) {
  const std::int64_t origin = run.beginNs[plan.returnTicks.front().first];
  return (static_cast<double>(run.stoppedNs - origin) - plan.timeline.totalTicks * kTickNs) / 1e6;
}

// How much later than it started the send ended on the screen: what the run did to the
// screen's timing, apart from the stream's start.
double screenDriftMs(const DriverRun& run, const Plan& plan) {
  const auto& [index, tick] = plan.returnTicks.front();
  const std::int64_t origin = run.beginNs[index];
  const double startMs = (static_cast<double>(run.endNs[index] - origin) - tick * kTickNs) / 1e6;
  return screenOverMs(run, plan) - startMs;
}

// The recording's place on the plan from the capture time of its first tone, to within
// `withinMs`: the sound comes after the screen by its latency.
RoughPlace roughPlaceOf(const MonitorRecorder& recorder, const std::vector<ToneSegment>& heard,
                        const DriverRun& run, const Plan& plan, double withinMs) {
  const std::int64_t origin = run.beginNs[plan.returnTicks.front().first];
  const std::int64_t firstNs =
      recorder.captureTimeNs(static_cast<std::size_t>(heard.front().onsetSample)) - origin;
  return {firstNs * kMonitorRateHz / 1'000'000'000 - heard.front().onsetSample,
          static_cast<std::int64_t>(withinMs * kMonitorRateHz / 1000)};
}

// A server far away: every byte takes a steady time each way. The send keeps its length on the
// screen, and every tone heard is on the tick line; only the tones while the connection is
// made (three round trips, and the first answer) may be lost.
struct Far {
  int eachWayMs;
  SoundServer::Kind kind = SoundServer::Kind::PulseAudio;
  // Long enough that some of it is heard once the connection is made.
  std::string text = "PARIS PARIS";
};

class FarServerTest : public RelayedServerTest, public testing::WithParamInterface<Far> {
 protected:
  FarServerTest() : RelayedServerTest(GetParam().kind) {}
};

TEST_P(FarServerTest, TheSendKeepsItsLengthAndEveryToneHeardIsOnTheLine) {
  const int eachWayMs = GetParam().eachWayMs;
  relay.delayEachWay(std::chrono::milliseconds(eachWayMs));
  const Plan plan = planFor({{180, GetParam().text}});
  MonitorRecorder recorder(server);
  const DriverRun run = runDriver(server, plan.patterns, {}, "", throughTheRelay());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.device, "pulse") << run.output;
  expectPacedByTimeline(run, plan, 10, 80);
  const double overMs = screenOverMs(run, plan);
  EXPECT_NEAR(screenDriftMs(run, plan), 0, 5) << run.output;
  const auto heard = findToneSegments(recorder.stop(), kMonitorRateHz);
  ASSERT_FALSE(heard.empty()) << run.output;
  // The sound comes after the screen by up to about the way there.
  const RoughPlace near = roughPlaceOf(recorder, heard, run, plan, eachWayMs + 100);
  // Connecting takes three round trips; the stream starts half a round trip after the first
  // write, says so half a round trip later, and is asked then where it plays.
  const double connectMs = 5 * 2 * eachWayMs + 150;
  const LineCheck check = checkOnTheLine(heard, plan, connectMs, 2, near);
  std::printf(
      "far server %d ms each way%s: screen %+.1f ms over, %+.1f ms drift, %zu of %zu tones "
      "heard, the first at %.0f ms; %s\n%s\n",
      eachWayMs, serverSuffix(GetParam().kind), overMs, screenDriftMs(run, plan), heard.size(),
      plan.timeline.tones.size(),
      1000.0 * static_cast<double>(heard.front().onsetSample + check.gridShift) / kMonitorRateHz,
      check.describe().c_str(), run.counters.c_str());
  EXPECT_TRUE(check.offTheLine.empty() && check.lostAfter.empty()) << check.describe();
  EXPECT_EQ(check.onTheLine, heard.size()) << check.describe();
}

const auto farName = [](const auto& info) {
  return std::to_string(info.param.eachWayMs) + "ms" + serverSuffix(info.param.kind);
};
constexpr auto kPipeWire = SoundServer::Kind::PipeWire;
INSTANTIATE_TEST_SUITE_P(EachWay, FarServerTest,
                         testing::Values(Far{10}, Far{25}, Far{50}, Far{250},
                                         Far{600, SoundServer::Kind::PulseAudio,
                                             "PARIS PARIS PARIS PARIS PARIS"}),
                         farName);
INSTANTIATE_TEST_SUITE_P(PipeWire, FarServerTest,
                         testing::Values(Far{10, kPipeWire}, Far{25, kPipeWire}, Far{50, kPipeWire},
                                         Far{250, kPipeWire},
                                         Far{600, kPipeWire, "PARIS PARIS PARIS PARIS PARIS"}),
                         farName);

// A server frozen for a second or more in the middle of a send: the screen's time is
// unchanged, the tones due while it is frozen are lost, and every one after is on the tick
// line, where it would have been had nothing happened.
struct Freeze {
  std::chrono::milliseconds length;
  std::string backEnd;
  // Long enough to go on for a while after the thaw.
  std::string text = "PARIS PARIS";
  SoundServer::Kind kind = SoundServer::Kind::PulseAudio;
};

class FreezeTest : public testing::TestWithParam<Freeze> {};

TEST_P(FreezeTest, TheRestOfTheSendIsOnItsTicks) {
  const Freeze& freeze = GetParam();
  const Plan plan = planFor({{180, freeze.text}});
  SoundServer server(SoundServer::Mode::Running, SoundServer::AlsaRouting::ToThisServer,
                     freeze.kind);
  MonitorRecorder recorder(server);
  constexpr auto kFrozenAfter = 1000ms;
  const DriverRun run = runDriver(
      server, plan.patterns,
      [&] {
        ASSERT_TRUE(awaitFirstSound(recorder));
        std::this_thread::sleep_for(kFrozenAfter);
        server.freeze();
        std::this_thread::sleep_for(freeze.length);
        server.thaw();
      },
      freeze.backEnd);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.device, expectedDevice(freeze.backEnd)) << run.output;
  const double overMs = screenOverMs(run, plan);
  // A fresh start comes a moment late, by the stream's start; the freeze moves nothing more.
  EXPECT_TRUE(overMs > -10 && overMs < 80) << overMs << " ms\n" << run.output;
  const double driftMs = screenDriftMs(run, plan);
  EXPECT_NEAR(driftMs, 0, 5) << run.output;
  const auto heard = findToneSegments(recorder.stop(), kMonitorRateHz);
  ASSERT_FALSE(heard.empty()) << run.output;
  // The tones well before the freeze give the run's grid (the server, once thawed, may still
  // render some of what was written ahead for the time it was frozen); those after it fall on
  // the same grid, to within what the server can say of when its new stream plays. Which is
  // which, and where tick 0 of a grid falls, by the capture times: PipeWire renders nothing
  // for the time it was frozen, and the recording has a gap there.
  const auto capturedNs = [&](std::int64_t sample) {
    return recorder.captureTimeNs(static_cast<std::size_t>(sample));
  };
  const auto tickZeroNs = [&](const ToneSegment& tone, std::int64_t shift) {
    return capturedNs(tone.onsetSample) -
           (tone.onsetSample + shift) * 1'000'000'000 / kMonitorRateHz;
  };
  const std::int64_t firstNs = capturedNs(heard.front().onsetSample);
  const auto sinceFirstMs = [&](std::int64_t sample) {
    return static_cast<double>(capturedNs(sample) - firstNs) / 1e6;
  };
  const RoughPlace rough = roughPlaceOf(recorder, heard, run, plan, 100);
  std::vector<ToneSegment> before;
  for (const auto& tone : heard) {
    if (sinceFirstMs(tone.endSample) < 1000.0 * kFrozenAfter.count() / 1000 - 150) {
      before.push_back(tone);
    }
  }
  ASSERT_FALSE(before.empty());
  const LineCheck grid = checkOnTheLine(before, plan, 0, 2, rough);
  EXPECT_EQ(grid.onTheLine, before.size()) << "before the freeze: " << grid.describe();
  // The first sound is seen up to the recorder's latency late; the device is back a moment
  // after the thaw.
  const double backMs =
      std::chrono::duration<double, std::milli>(kFrozenAfter + freeze.length).count() + 300;
  std::vector<ToneSegment> after;
  for (const auto& tone : heard) {
    if (sinceFirstMs(tone.onsetSample) >= backMs) after.push_back(tone);
  }
  ASSERT_FALSE(after.empty()) << "nothing heard after the thaw\n" << run.output;
  const std::int64_t zeroBeforeNs = tickZeroNs(before.front(), grid.gridShift);
  const std::int64_t afterGuess =
      (capturedNs(after.front().onsetSample) - zeroBeforeNs) * kMonitorRateHz / 1'000'000'000 -
      after.front().onsetSample;
  const LineCheck check =
      checkOnTheLine(after, plan, backMs, 2, RoughPlace{afterGuess, kMonitorRateHz / 10});
  EXPECT_EQ(check.onTheLine, after.size()) << check.describe();
  EXPECT_TRUE(check.offTheLine.empty() && check.lostAfter.empty()) << check.describe();
  // By the clock, the grid after is the grid before; where the recording has no gap (PulseAudio
  // renders the time it was frozen at once), to the sample too.
  const double offGridMs =
      static_cast<double>(tickZeroNs(after.front(), check.gridShift) - zeroBeforeNs) / 1e6;
  const std::int64_t shiftSamples = check.gridShift - grid.gridShift;
  const double gapMs = offGridMs + 1000.0 * static_cast<double>(shiftSamples) / kMonitorRateHz;
  std::printf(
      "frozen %lld ms on %s%s: screen %+.1f ms over, %+.1f ms drift, %zu of %zu tones heard; %s; "
      "grid after %+.2f ms by the clock, %+lld samples, from before; %.0f ms missing from the "
      "recording\n%s\n",
      static_cast<long long>(freeze.length.count()), expectedDevice(freeze.backEnd).c_str(),
      serverSuffix(freeze.kind), overMs, driftMs, heard.size(), plan.timeline.tones.size(),
      check.describe().c_str(), offGridMs, static_cast<long long>(shiftSamples), gapMs,
      run.counters.c_str());
  EXPECT_LT(std::abs(offGridMs), 3) << "the tones after the thaw are off the run's grid";
  if (std::abs(gapMs) < 2) {
    EXPECT_LE(std::llabs(shiftSamples), kMonitorRateHz / 2000);
  }
}

const auto freezeName = [](const auto& info) {
  return std::to_string(info.param.length.count()) + "ms_on_" + expectedDevice(info.param.backEnd) +
         serverSuffix(info.param.kind);
};
INSTANTIATE_TEST_SUITE_P(Lengths, FreezeTest,
                         testing::Values(Freeze{1000ms, ""}, Freeze{3000ms, ""},
                                         Freeze{10000ms, "", "PARIS PARIS PARIS PARIS PARIS"},
                                         Freeze{1000ms, "alsa"}, Freeze{3000ms, "alsa"},
                                         Freeze{10000ms, "alsa", "PARIS PARIS PARIS PARIS PARIS"}),
                         freezeName);
INSTANTIATE_TEST_SUITE_P(PipeWire, FreezeTest,
                         testing::Values(Freeze{1000ms, "", "PARIS PARIS", kPipeWire},
                                         Freeze{3000ms, "", "PARIS PARIS", kPipeWire},
                                         Freeze{10000ms, "", "PARIS PARIS PARIS PARIS PARIS",
                                                kPipeWire}),
                         freezeName);

// A server killed in the middle of a send and started again a second later is used from the
// first tone that starts a moment after it answers, on the tick line.
struct Restart {
  std::string backEnd;
  SoundServer::Kind kind = SoundServer::Kind::PulseAudio;
};

class RestartTest : public testing::TestWithParam<Restart> {};

TEST_P(RestartTest, TheServerIsUsedFromItsNextTone) {
  const Plan plan = planFor({{180, "PARIS PARIS"}});
  SoundServer server(SoundServer::Mode::Running, SoundServer::AlsaRouting::ToThisServer,
                     GetParam().kind);
  std::optional<MonitorRecorder> before(std::in_place, server);
  std::optional<MonitorRecorder> after;
  std::vector<ToneSegment> heardBefore;
  std::int64_t firstSoundNs = 0;
  std::int64_t answeredNs = 0;
  const DriverRun run = runDriver(
      server, plan.patterns,
      [&] {
        ASSERT_TRUE(awaitFirstSound(*before));
        std::this_thread::sleep_for(1000ms);
        server.kill();
        heardBefore = findToneSegments(before->stop(), kMonitorRateHz);
        ASSERT_FALSE(heardBefore.empty());
        firstSoundNs =
            before->captureTimeNs(static_cast<std::size_t>(heardBefore.front().onsetSample));
        before.reset();
        std::this_thread::sleep_for(1000ms);
        server.start();
        answeredNs = monotonicNowNs();
        after.emplace(server);
      },
      GetParam().backEnd);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(after.has_value());
  const double overMs = screenOverMs(run, plan);
  EXPECT_TRUE(overMs > -10 && overMs < 80) << overMs << " ms\n" << run.output;
  const auto heard = findToneSegments(after->stop(), kMonitorRateHz);
  // The tones heard since the restart, on one grid; placed against the first tone heard
  // before it by the recorders' capture times.
  const double answeredMs = static_cast<double>(answeredNs - firstSoundNs) / 1e6;
  ASSERT_FALSE(heard.empty()) << run.output;
  // The new recording's place on the plan, roughly, from the capture times: the first tone
  // before the kill was the plan's first.
  const double firstWallMs =
      static_cast<double>(
          after->captureTimeNs(static_cast<std::size_t>(heard.front().onsetSample)) -
          firstSoundNs) /
      1e6;
  const auto roughShift =
      static_cast<std::int64_t>(firstWallMs * kMonitorRateHz / 1000) - heard.front().onsetSample;
  const double backFromMs = answeredMs + 100;
  const LineCheck check =
      checkOnTheLine(heard, plan, backFromMs, 2, RoughPlace{roughShift, kMonitorRateHz / 25});
  const double firstBackMs =
      1000.0 * static_cast<double>(heard.front().onsetSample + check.gridShift) / kMonitorRateHz;
  const double gridOffMs = firstWallMs - firstBackMs;
  std::printf(
      "restarted on %s%s: answered at %.0f ms, first tone back at %.0f ms, grid %+.1f ms; "
      "screen %+.1f ms over; %s\n%s\n",
      expectedDevice(GetParam().backEnd).c_str(), serverSuffix(GetParam().kind), answeredMs,
      firstBackMs, gridOffMs, overMs, check.describe().c_str(), run.counters.c_str());
  EXPECT_EQ(check.onTheLine, heard.size()) << check.describe();
  EXPECT_TRUE(check.offTheLine.empty() && check.lostAfter.empty()) << check.describe();
  // The capture times place the two recordings to well under a millisecond here.
  EXPECT_LT(std::abs(gridOffMs), 3) << "the tones after the restart are off the run's grid";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RestartTest,
                         testing::Values(Restart{""}, Restart{"alsa"},
                                         Restart{"", SoundServer::Kind::PipeWire}),
                         [](const auto& info) {
                           return expectedDevice(info.param.backEnd) +
                                  serverSuffix(info.param.kind);
                         });

// Stopping the output mid-tone silences what was written ahead of it at once: a long note
// stopped a third of a second in falls silent as the stop is made, seconds before its end.
TEST(StoppedOutput, WhatWasWrittenAheadIsNotHeard) {
  SoundServer server;
  MonitorRecorder recorder(server);
  const DriverRun run = runDriver(server, {"T45 O3 L1 ML A", "stop-after-ms:300"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto samples = recorder.stop();
  const auto heard = findToneSegments(samples, kMonitorRateHz);
  ASSERT_EQ(heard.size(), 1u);
  const double lastedMs = 1000.0 * static_cast<double>(heard[0].lengthSamples()) / kMonitorRateHz;
  EXPECT_GT(lastedMs, 200) << "the note was cut before the stop";
  const double endedAfterStopMs =
      static_cast<double>(recorder.captureTimeNs(static_cast<std::size_t>(heard[0].endSample)) -
                          run.stoppedNs) /
      1e6;
  EXPECT_LT(endedAfterStopMs, 25) << "heard " << endedAfterStopMs << " ms after the stop";
}

}  // namespace
}  // namespace keyclack::e2e
