// Figures of the trainer's sound through a private sound server: output latency, edge
// errors (an underrun shows as every later edge moving), and CPU time and wake-ups of
// the trainer's threads while sounding and while waiting at a prompt.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/pty_session.h"
#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/audio/tone_analysis.h"
#include "trainer/morse_table.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

// The null sink renders a block ahead of real time, so capture times are only as fine as
// its block; a small recorder latency keeps the block small. It also makes the sink
// stricter than the tests' recorder does, so dropouts here are counted under harder terms.
constexpr int kFigureRecorderLatencyMs = 2;

struct ThreadCounters {
  std::string name;
  long long switches = 0;  // voluntary + involuntary
};

struct ProcessCounters {
  std::int64_t atNs = 0;
  double cpuSeconds = 0;
  std::map<int, ThreadCounters> threads;
};

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessCounters sample(pid_t pid) {
  ProcessCounters counters;
  counters.atNs = monotonicNowNs();
  const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command name, which ends at the last ')': utime and stime are the
  // 12th and 13th of them.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoll(field);
    if (i == 13) stime = std::stoll(field);
  }
  counters.cpuSeconds =
      static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int tid = std::atoi(entry->d_name);
      ThreadCounters thread;
      thread.name = readWhole(tasks + "/" + entry->d_name + "/comm");
      if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
      std::istringstream status(readWhole(tasks + "/" + entry->d_name + "/status"));
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
          thread.switches += std::stoll(line.substr(line.find(':') + 1));
        }
      }
      counters.threads[tid] = thread;
    }
    closedir(dir);
  }
  return counters;
}

void printActivity(const char* what, const ProcessCounters& before, const ProcessCounters& after) {
  const double seconds = static_cast<double>(after.atNs - before.atNs) / 1e9;
  long long total = 0;
  std::ostringstream perThread;
  for (const auto& [tid, thread] : after.threads) {
    const auto was = before.threads.find(tid);
    const long long delta =
        thread.switches - (was == before.threads.end() ? 0 : was->second.switches);
    total += delta;
    perThread << " " << thread.name << "(" << tid << ")=" << static_cast<double>(delta) / seconds;
  }
  std::printf("%s: %.2f s, CPU %.2f%%, wake-ups %.1f/s [per thread/s:%s]\n", what, seconds,
              100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds,
              static_cast<double>(total) / seconds, perThread.str().c_str());
}

constexpr std::string_view kPrompt = "Enter Character(s): ";

// Caps Lock is on in the trainer, so an echo's case may be either.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool sendLine(PtySession& session, const std::string& text, std::int64_t* enterNs) {
  session.type(text);
  if (!session.waitForScreen(
          [&](PtySession& s) { return upper(s.row(4)) == upper(std::string(kPrompt) + text); },
          10s)) {
    return false;
  }
  *enterNs = monotonicNowNs();
  session.type("\r");
  return session.waitForScreen([](PtySession& s) { return s.row(4) == "Enter Character(s):"; },
                               60s);
}

void printEdgeErrors(const char* what, const std::vector<ToneSegment>& heard,
                     const std::vector<ToneSpan>& expected) {
  if (heard.size() != expected.size() || heard.empty()) {
    std::printf("%s: heard %zu tones, expected %zu\n", what, heard.size(), expected.size());
    return;
  }
  std::int64_t worst = 0;
  int off = 0;
  const std::int64_t origin = heard.front().onsetSample;
  std::int64_t lastError = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    for (const auto& [got, tick] : {std::pair{heard[i].onsetSample, expected[i].startTick},
                                    std::pair{heard[i].endSample, expected[i].endTick}}) {
      const std::int64_t error = got - origin - tickEdgeSample(tick, kMonitorRateHz);
      worst = std::max<std::int64_t>(worst, std::llabs(error));
      off += std::llabs(error) > 2 ? 1 : 0;
      lastError = error;
    }
  }
  std::printf(
      "%s: %zu tones, worst edge error %lld samples, %d edges off by more than 2, "
      "drift at the last edge %lld samples\n",
      what, heard.size(), static_cast<long long>(worst), off, static_cast<long long>(lastError));
}

#ifdef KEYCLACK_E2E_DRIVER
// Fresh starts through the pattern driver: latency from the first sounding playPattern
// call to its first onset in the monitor (device opening included, since the speaker
// opens it when ticks first start), edge errors and the speaker's own underrun count.
void driverFigures() {
  const std::string text = "PARIS PARIS";
  const auto ticks = *ticksAtTempo(180);
  std::vector<double> latenciesMs;
  for (int i = 0; i < 5; ++i) {
    SoundServer server;
    MonitorRecorder recorder(server, kFigureRecorderLatencyMs);
    const auto outputPath = server.folder() / "driver.out";
    SpawnOptions options;
    options.argv = {KEYCLACK_E2E_DRIVER, "T180"};
    for (const char character : text) {
      options.argv.emplace_back(character == ' ' ? wordGapPattern()
                                                 : *patternOfCharacter(character));
    }
    options.environment = server.clientEnvironment();
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    options.stdoutFd = fd;
    const auto code = runCommand(options, 30s);
    ::close(fd);
    const auto samples = recorder.stop();
    const auto tones = findToneSegments(samples, kMonitorRateHz);
    std::ifstream in(outputPath);
    std::string line;
    long long beginNs = 0;
    std::string counters;
    std::map<int, long long> returnNs;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      int index = 0;
      long long begin = 0, end = 0;
      if (word == "pattern" && words >> index >> begin >> end) {
        if (index == 2) beginNs = begin;
        returnNs[index] = end;
      }
      if (word == "counters") counters = line;
    }
    std::printf("driver run %d: exit %d, %s\n", i + 1, code ? *code : -1, counters.c_str());
    printEdgeErrors("  edges", tones, morseTimeline(text, ticks).tones);
    // Steady latency: a call returns as the audio thread renders the last tick of its
    // next-to-last rest; that tick is heard this much later.
    if (!tones.empty()) {
      std::int64_t endTick = 0;
      double worstMs = 0;
      for (std::size_t k = 0; k < text.size(); ++k) {
        endTick += text[k] == ' ' ? 4 * ticks.restTicks
                                  : morseTimeline(std::string(1, text[k]), ticks).totalTicks;
        const std::int64_t returnTick = endTick - ticks.restTicks - 1;
        const auto heardNs = recorder.captureTimeNs(static_cast<std::size_t>(
            tones.front().onsetSample + tickEdgeSample(returnTick, kMonitorRateHz)));
        const auto at = returnNs.find(static_cast<int>(k) + 2);
        if (at != returnNs.end()) {
          worstMs = std::max(worstMs, static_cast<double>(heardNs - at->second) / 1e6);
        }
      }
      std::printf("  steady latency, render of a return tick to its being heard: worst %.1f ms\n",
                  worstMs);
    }
    if (code != 0 || tones.empty() || beginNs == 0) continue;
    const auto onsetNs =
        recorder.captureTimeNs(static_cast<std::size_t>(tones.front().onsetSample));
    latenciesMs.push_back(static_cast<double>(onsetNs - beginNs) / 1e6);
  }
  std::sort(latenciesMs.begin(), latenciesMs.end());
  if (latenciesMs.empty()) return;
  std::printf(
      "output latency of a fresh start, playPattern to first onset (driver, includes up "
      "to ~2 ms of recorder latency): min %.1f ms, median %.1f ms, max %.1f ms over %zu\n",
      latenciesMs.front(), latenciesMs[latenciesMs.size() / 2], latenciesMs.back(),
      latenciesMs.size());
}
#endif

int run() {
#ifdef KEYCLACK_E2E_DRIVER
  driverFigures();
#endif
  SoundServer server;
  MonitorRecorder recorder(server, kFigureRecorderLatencyMs);
  PtySession session(KEYCLACK_BINARY, server.clientEnvironment({"TERM=xterm", "LANG=C.UTF-8"}));
  if (!session.waitForText("(L)earn Characters", 10s)) {
    std::printf("the trainer showed no menu:\n%s\n", session.screenText().c_str());
    return 1;
  }
  session.type("s\r");
  session.waitForText("(3) Twenty WPM", 10s);
  session.type("3\r");
  session.waitForScreen([](PtySession& s) { return s.row(4).find("(L)earn") != std::string::npos; },
                        10s);
  session.type("t\r");
  if (!session.waitForText("Enter Character(s): ", 10s)) return 1;

  // Latency: from Enter to the first onset heard, over a few single characters.
  const auto ticks = *ticksAtTempo(180);
  std::vector<double> latenciesMs;
  for (int i = 0; i < 6; ++i) {
    const std::size_t from = recorder.snapshot().size();
    std::int64_t enterNs = 0;
    if (!sendLine(session, "E", &enterNs)) return 1;
    std::this_thread::sleep_for(300ms);
    auto samples = recorder.snapshot();
    const auto tones =
        findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz);
    if (tones.empty()) continue;
    const std::int64_t onsetNs =
        recorder.captureTimeNs(from + static_cast<std::size_t>(tones.front().onsetSample));
    latenciesMs.push_back(static_cast<double>(onsetNs - enterNs) / 1e6);
  }
  std::sort(latenciesMs.begin(), latenciesMs.end());
  if (!latenciesMs.empty()) {
    std::printf(
        "output latency, Enter to first onset in the monitor (includes up to ~2 ms of "
        "recorder latency): min %.1f ms, median %.1f ms, max %.1f ms over %zu\n",
        latenciesMs.front(), latenciesMs[latenciesMs.size() / 2], latenciesMs.back(),
        latenciesMs.size());
  }

  // Idle at a prompt: right after sounding (the device may linger open), then settled.
  session.pump(100ms);
  auto before = sample(session.pid());
  std::this_thread::sleep_for(3s);
  printActivity("waiting at the prompt, first 3 s after sounding", before, sample(session.pid()));
  std::this_thread::sleep_for(3s);
  before = sample(session.pid());
  std::this_thread::sleep_for(3s);
  printActivity("waiting at the prompt, 6-9 s after sounding", before, sample(session.pid()));

  // Sounding a long text.
  const std::string text = "PARIS PARIS PARIS PARIS";
  const auto timeline = morseTimeline(text, ticks);
  const std::size_t from = recorder.snapshot().size();
  session.type(text);
  session.waitForScreen(
      [&](PtySession& s) { return upper(s.row(4)) == upper(std::string(kPrompt) + text); }, 10s);
  session.type("\r");
  before = sample(session.pid());
  const auto sounding = std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(timeline.totalTicks) * 2048e9 / 1193182.0));
  std::this_thread::sleep_for(sounding - 500ms);
  printActivity("sounding at tempo 180", before, sample(session.pid()));
  session.waitForScreen([](PtySession& s) { return s.row(4) == "Enter Character(s):"; }, 30s);
  std::this_thread::sleep_for(300ms);
  auto samples = recorder.snapshot();
  printEdgeErrors(
      ("\"" + text + "\" at tempo 180").c_str(),
      findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz),
      timeline.tones);

  session.type("`\r");
  session.waitForText("(L)earn Characters", 10s);
  session.type("e\r");
  const auto code = session.waitForExit(20s);
  std::printf("exit code %d\n", code ? *code : -1);
  return 0;
}

}  // namespace
}  // namespace keyclack::e2e

int main() {
  try {
    return keyclack::e2e::run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
