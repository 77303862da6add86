// Figures of the trainer's sound through a private sound server, for each back end (the
// server's native protocol, ALSA, silent) beside a reference stream of the same server:
// output latency (the stream's own reports and Enter to onset), underruns, edge errors (an
// underrun shows as every later edge moving), whole-process CPU and wake-ups while sending
// and while waiting at a prompt, and peak memory; and the server's own CPU and wake-ups for
// each client (the trainer, the reference stream, pacat with its defaults), with no recorder.
// Usage: sound_figures [REPETITIONS [BACK_ENDS]]  (default 3 repetitions, the table gives
// medians; BACK_ENDS, such as "native,none", measures only those, without the driver's runs).
// KEYCLACK_PREVIOUS_BINARY, the path of an earlier build, adds it as "previous".
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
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
  long long runNs = 0;     // time on a CPU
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
  // CPU time from each thread's schedstat (nanoseconds on a CPU, exact), not from utime and
  // stime, which the kernel samples at its clock tick: too coarse for a process that runs
  // for tens of microseconds at a time.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int tid = std::atoi(entry->d_name);
      ThreadCounters thread;
      thread.name = readWhole(tasks + "/" + entry->d_name + "/comm");
      std::istringstream schedstat(readWhole(tasks + "/" + entry->d_name + "/schedstat"));
      schedstat >> thread.runNs;
      counters.cpuSeconds += static_cast<double>(thread.runNs) / 1e9;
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

struct Activity {
  double cpuPercent = 0;
  double wakeupsPerSecond = 0;  // every thread's context switches
};

Activity printActivity(const char* what, const ProcessCounters& before,
                       const ProcessCounters& after) {
  const double seconds = static_cast<double>(after.atNs - before.atNs) / 1e9;
  long long total = 0;
  long long totalRunNs = 0;
  std::ostringstream perThread;
  // Every thread seen at the end counts what it ran within the window; one that was there at
  // the start and has ended since counts nothing more, never a negative share.
  for (const auto& [tid, thread] : after.threads) {
    const auto was = before.threads.find(tid);
    const bool new_ = was == before.threads.end();
    const long long delta = thread.switches - (new_ ? 0 : was->second.switches);
    const long long runNs = thread.runNs - (new_ ? 0 : was->second.runNs);
    total += delta;
    totalRunNs += runNs;
    perThread << " " << thread.name << "(" << tid << ")=" << static_cast<double>(delta) / seconds
              << "/" << 100.0 * static_cast<double>(runNs) / 1e9 / seconds << "%";
  }
  for (const auto& [tid, thread] : before.threads) {
    if (after.threads.count(tid) == 0) perThread << " " << thread.name << "(" << tid << ")=ended";
  }
  const Activity activity{100.0 * static_cast<double>(totalRunNs) / 1e9 / seconds,
                          static_cast<double>(total) / seconds};
  std::printf("%s: %.2f s, CPU %.3f%%, wake-ups %.1f/s [per thread, wake-ups/s/CPU:%s]\n", what,
              seconds, activity.cpuPercent, activity.wakeupsPerSecond, perThread.str().c_str());
  return activity;
}

// A line of /proc/PID/status in kB, such as VmRSS or VmHWM (the peak).
long long statusKb(pid_t pid, const std::string& key) {
  std::istringstream status(readWhole("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

// The process that serves the server's socket, from the connection itself: whatever server
// runs there. -1 if it cannot be told.
pid_t serverPid(const SoundServer& server) {
  const std::string path = (server.folder() / "native").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  pid_t pid = -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
    pid = peer.pid;
  }
  ::close(fd);
  return pid;
}

// The index of the server's newest playback stream, -1 where none plays: the server numbers
// its streams in the order it makes them, so one that is failing and opened again over and
// over shows as the index running on through a window.
long newestStreamIndex(const SoundServer& server) {
  const auto path = server.folder() / "sink-inputs.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  SpawnOptions options;
  options.argv = {"pactl", "list", "short", "sink-inputs"};
  options.environment = server.clientEnvironment({"LC_ALL=C"});
  options.stdoutFd = fd;
  runCommand(options, 2s);
  ::close(fd);
  std::ifstream in(path);
  long newest = -1;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0])) == 0) continue;
    newest = std::max(newest, std::stol(line));
  }
  return newest;
}

// Streams the server made over a window beyond the one playing at its start; -1 where one
// of the two ends had none playing.
double streamsMade(long before, long after) {
  return before < 0 || after < 0 ? -1 : static_cast<double>(after - before);
}

constexpr std::string_view kPrompt = "Enter Character(s): ";

// The part of the long send that is measured: it all but the last half second.
std::chrono::nanoseconds sendingWindow() {
  const auto timeline = morseTimeline("PARIS PARIS PARIS PARIS", *ticksAtTempo(180));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(
             static_cast<double>(timeline.totalTicks) * 2048e9 / 1193182.0)) -
         500ms;
}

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

// The worst edge error in samples; -1 when the tones heard are not the tones expected.
std::int64_t printEdgeErrors(const char* what, const std::vector<ToneSegment>& heard,
                             const std::vector<ToneSpan>& expected) {
  if (heard.size() != expected.size() || heard.empty()) {
    std::printf("%s: heard %zu tones, expected %zu\n", what, heard.size(), expected.size());
    return -1;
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
  return worst;
}

// KEYCLACK_AUDIO for a back end's label: the automatic order plays on the native stream,
// and so does "previous", an earlier build named by KEYCLACK_PREVIOUS_BINARY.
std::string backEndVariable(const std::string& label) {
  return "KEYCLACK_AUDIO=" + std::string(label == "native" || label == "previous" ? "" : label);
}

std::string binaryFor(const std::string& label) {
  const char* previous = std::getenv("KEYCLACK_PREVIOUS_BINARY");
  return label == "previous" && previous != nullptr ? previous : KEYCLACK_BINARY;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

#ifdef KEYCLACK_E2E_DRIVER
// Fresh starts through the pattern driver: latency from the first sounding playPattern
// call to its first onset in the monitor (device opening included, since the speaker
// opens it when ticks first start), edge errors and the speaker's own underrun count.
void driverFigures(const std::string& label, int runs) {
  std::printf("== pattern driver, fresh starts, %s\n", label.c_str());
  const std::string text = "PARIS PARIS";
  const auto ticks = *ticksAtTempo(180);
  std::vector<double> latenciesMs;
  for (int i = 0; i < runs; ++i) {
    SoundServer server;
    MonitorRecorder recorder(server, kFigureRecorderLatencyMs);
    const auto outputPath = server.folder() / "driver.out";
    SpawnOptions options;
    options.argv = {KEYCLACK_E2E_DRIVER, "T180"};
    for (const char character : text) {
      options.argv.emplace_back(character == ' ' ? wordGapPattern()
                                                 : *patternOfCharacter(character));
    }
    options.environment = server.clientEnvironment({backEndVariable(label)});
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
    // max_delay_frames and mean_delay_frames: the device's own latency reports, taken after
    // each write while sounding (the largest of a cycle, just after the buffer was filled).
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

// From the menu to Type Characters at twenty words a minute.
bool openTypePrompt(PtySession& session) {
  session.type("s\r");
  session.waitForText("(3) Twenty WPM", 10s);
  session.type("3\r");
  session.waitForScreen([](PtySession& s) { return s.row(4).find("(L)earn") != std::string::npos; },
                        10s);
  session.type("t\r");
  return session.waitForText("Enter Character(s): ", 10s);
}

// What a client costs the server: the server's own process (found from its socket) and the
// client's, over the long send's window while the client plays, and the server's once the
// client has gone quiet. With no recorder, whose own stream would set the sink's pace.
struct ServerFigures {
  Activity client;
  Activity server;
  Activity serverIdle{-1, -1};
  double streamsMade = -1;
};

bool trainerServerFigures(const std::string& label, ServerFigures& figures) {
  std::printf("== server for the trainer, %s\n", label.c_str());
  SoundServer server;
  const pid_t pid = serverPid(server);
  PtySession session(binaryFor(label), server.clientEnvironment(
                                           {"TERM=xterm", "LANG=C.UTF-8", backEndVariable(label)}));
  if (pid < 0 || !session.waitForText("(L)earn Characters", 10s) || !openTypePrompt(session)) {
    std::printf("no server, or the trainer showed no prompt:\n%s\n", session.screenText().c_str());
    return false;
  }
  const std::string text = "PARIS PARIS PARIS PARIS";
  session.type(text);
  session.waitForScreen(
      [&](PtySession& s) { return upper(s.row(4)) == upper(std::string(kPrompt) + text); }, 10s);
  session.type("\r");
  // Its stream is there once it sounds.
  std::this_thread::sleep_for(200ms);
  const long streamBefore = newestStreamIndex(server);
  const auto serverBefore = sample(pid);
  const auto clientBefore = sample(session.pid());
  std::this_thread::sleep_for(sendingWindow());
  figures.server = printActivity("server, the trainer sounding", serverBefore, sample(pid));
  figures.client = printActivity("trainer sounding", clientBefore, sample(session.pid()));
  figures.streamsMade = streamsMade(streamBefore, newestStreamIndex(server));
  std::printf("streams the server made for the trainer over the window: %.0f\n",
              figures.streamsMade);
  session.waitForScreen([](PtySession& s) { return s.row(4) == "Enter Character(s):"; }, 30s);
  // Past the device's linger after the run.
  session.pump(3s);
  const auto idleBefore = sample(pid);
  std::this_thread::sleep_for(3s);
  figures.serverIdle = printActivity("server, the trainer waiting at the prompt 3-6 s after",
                                     idleBefore, sample(pid));
  session.type("`\r");
  session.waitForText("(L)earn Characters", 10s);
  session.type("e\r");
  session.waitForExit(20s);
  return true;
}

// Another client of the server, `argv`, playing for the window; none: the server alone.
bool otherServerFigures(const char* what, std::vector<std::string> argv, ServerFigures& figures) {
  std::printf("== server for %s\n", what);
  SoundServer server;
  const pid_t pid = serverPid(server);
  if (pid < 0) return false;
  const auto window = sendingWindow();
  std::optional<ChildProcess> client;
  const int zeros = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  if (!argv.empty()) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = server.clientEnvironment();
    options.stdinFd = zeros;
    client.emplace(options);
  }
  ::close(zeros);
  std::this_thread::sleep_for(500ms);
  const long streamBefore = newestStreamIndex(server);
  const auto serverBefore = sample(pid);
  const auto clientBefore = client ? sample(client->pid()) : ProcessCounters{};
  std::this_thread::sleep_for(window);
  figures.server = printActivity("server", serverBefore, sample(pid));
  if (client) figures.client = printActivity(what, clientBefore, sample(client->pid()));
  figures.streamsMade = streamsMade(streamBefore, newestStreamIndex(server));
  return true;
}

struct TrainerFigures {
  double enterToOnsetMs = -1;  // median over single characters
  Activity sounding;
  Activity idleAfterLinger;
  long long menuRssKb = -1;
  long long peakRssKb = -1;
  std::int64_t worstEdgeSamples = -1;
};

// The trainer through a private server on one back end: latency, idle, a long send.
bool trainerFigures(const std::string& label, TrainerFigures& figures) {
  std::printf("== trainer, %s\n", label.c_str());
  SoundServer server;
  MonitorRecorder recorder(server, kFigureRecorderLatencyMs);
  PtySession session(binaryFor(label), server.clientEnvironment(
                                           {"TERM=xterm", "LANG=C.UTF-8", backEndVariable(label)}));
  if (!session.waitForText("(L)earn Characters", 10s)) {
    std::printf("the trainer showed no menu:\n%s\n", session.screenText().c_str());
    return false;
  }
  figures.menuRssKb = statusKb(session.pid(), "VmRSS");
  if (!openTypePrompt(session)) return false;

  // Latency: from Enter to the first onset heard, over a few single characters.
  const auto ticks = *ticksAtTempo(180);
  std::vector<double> latenciesMs;
  for (int i = 0; i < 6; ++i) {
    const std::size_t from = recorder.snapshot().size();
    std::int64_t enterNs = 0;
    if (!sendLine(session, "E", &enterNs)) return false;
    auto samples = recorder.recordedUntil(monotonicNowNs() + 250'000'000);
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
    figures.enterToOnsetMs = latenciesMs[latenciesMs.size() / 2];
  }

  // Idle at a prompt: right after sounding (the device may linger open), then settled.
  session.pump(100ms);
  auto before = sample(session.pid());
  std::this_thread::sleep_for(3s);
  printActivity("waiting at the prompt, first 3 s after sounding", before, sample(session.pid()));
  std::this_thread::sleep_for(3s);
  before = sample(session.pid());
  std::this_thread::sleep_for(3s);
  figures.idleAfterLinger =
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
  std::this_thread::sleep_for(sendingWindow());
  figures.sounding = printActivity("sounding at tempo 180", before, sample(session.pid()));
  session.waitForScreen([](PtySession& s) { return s.row(4) == "Enter Character(s):"; }, 30s);
  auto samples = recorder.recordedUntil(monotonicNowNs());
  figures.worstEdgeSamples = printEdgeErrors(
      ("\"" + text + "\" at tempo 180").c_str(),
      findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz),
      label == "none" ? std::vector<ToneSpan>{} : timeline.tones);
  figures.peakRssKb = statusKb(session.pid(), "VmHWM");
  std::printf("memory: %lld kB at the menu, peak %lld kB\n", figures.menuRssKb, figures.peakRssKb);

  session.type("`\r");
  session.waitForText("(L)earn Characters", 10s);
  session.type("e\r");
  const auto code = session.waitForExit(20s);
  std::printf("exit code %d\n", code ? *code : -1);
  return true;
}

// The reference stream, measured over the same window as the trainer's long send, with
// the buffer given in microseconds.
bool referenceFigures(int targetLatencyUs, int requestUs, Activity& activity,
                      long long& peakRssKb) {
  std::printf("== reference stream, tlength %d us, minreq %d us\n", targetLatencyUs, requestUs);
  SoundServer server;
  const auto outputPath = server.folder() / "reference.out";
  const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto window = sendingWindow();
  SpawnOptions options;
  options.argv = {KEYCLACK_REFERENCE_STREAM,
                  std::to_string(std::chrono::duration<double>(window + 1500ms).count()),
                  std::to_string(targetLatencyUs), std::to_string(requestUs)};
  options.environment = server.clientEnvironment();
  options.stdoutFd = fd;
  ChildProcess reference(options);
  ::close(fd);
  std::this_thread::sleep_for(500ms);
  const auto before = sample(reference.pid());
  std::this_thread::sleep_for(window);
  activity = printActivity("reference stream playing", before, sample(reference.pid()));
  peakRssKb = statusKb(reference.pid(), "VmHWM");
  const auto code = reference.waitFor(10s);
  std::printf("%sexit code %d, peak memory %lld kB\n", readWhole(outputPath.string()).c_str(),
              code ? *code : -1, peakRssKb);
  return code == 0;
}

int run(int repetitions, const std::string& only) {
  std::vector<std::string> labels = {"native", "alsa", "none"};
  if (std::getenv("KEYCLACK_PREVIOUS_BINARY") != nullptr) labels.emplace_back("previous");
  if (only.empty()) {
#ifdef KEYCLACK_E2E_DRIVER
    for (const char* label : {"native", "alsa"}) driverFigures(label, 5);
#endif
  } else {
    std::erase_if(labels, [&](const std::string& label) {
      return ("," + only + ",").find("," + label + ",") == std::string::npos;
    });
  }
  std::map<std::string, std::vector<TrainerFigures>> all;
  // The reference the figures are judged against, and the same bare stream at the native
  // back end's own request size, which tells the back end's cost per request apart from
  // the cost of requesting more often.
  const std::vector<std::pair<int, int>> referenceBuffers = {{20000, 10000}, {19000, 9500}};
  std::map<std::pair<int, int>, std::vector<Activity>> references;
  long long referenceRssKb = -1;
  // What each client costs the server, side by side: the trainer's back ends that reach it,
  // the reference stream, pacat with its defaults, and the server with no client at all.
  std::vector<std::string> serverClients;
  for (const auto& label : labels) {
    if (label != "none") serverClients.push_back(label);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> otherClients = {
      {"ref 20/100",
       {KEYCLACK_REFERENCE_STREAM,
        std::to_string(std::chrono::duration<double>(sendingWindow() + 1500ms).count()), "20000",
        "10000"}},
      {"pacat", {"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=1"}},
      {"no client", {}}};
  std::map<std::string, std::vector<ServerFigures>> serverShares;
  for (int repetition = 1; repetition <= repetitions; ++repetition) {
    std::printf("==== repetition %d of %d\n", repetition, repetitions);
    for (const auto& label : serverClients) {
      ServerFigures figures;
      if (!trainerServerFigures(label, figures)) return 1;
      serverShares[label].push_back(figures);
    }
    for (const auto& [label, argv] : otherClients) {
      ServerFigures figures;
      if (!otherServerFigures(label.c_str(), argv, figures)) return 1;
      serverShares[label].push_back(figures);
    }
    for (const auto& label : labels) {
      TrainerFigures figures;
      if (!trainerFigures(label, figures)) return 1;
      all[label].push_back(figures);
    }
    for (const auto& buffer : referenceBuffers) {
      Activity reference;
      if (!referenceFigures(buffer.first, buffer.second, reference, referenceRssKb)) return 1;
      references[buffer].push_back(reference);
    }
  }

  std::printf(
      "\n==== side by side, medians of %d: \"PARIS PARIS PARIS PARIS\" at tempo 180 through the "
      "private server (whole process, every thread)\n",
      repetitions);
  std::printf("%-10s %10s %12s %14s %12s %12s %10s %10s\n", "back end", "CPU %", "wake-ups/s",
              "idle wake/s", "Enter-onset", "worst edge", "menu kB", "peak kB");
  // The median of one figure over the runs, of either table.
  const auto pick = [](const auto& runs, auto field) {
    std::vector<double> values;
    for (const auto& figures : runs) values.push_back(field(figures));
    return median(values);
  };
  for (const auto& label : labels) {
    const auto& runs = all[label];
    std::printf(
        "%-10s %10.3f %12.1f %14.2f %10.1fms %12.0f %10.0f %10.0f\n", label.c_str(),
        pick(runs, [](const TrainerFigures& f) { return f.sounding.cpuPercent; }),
        pick(runs, [](const TrainerFigures& f) { return f.sounding.wakeupsPerSecond; }),
        pick(runs, [](const TrainerFigures& f) { return f.idleAfterLinger.wakeupsPerSecond; }),
        pick(runs, [](const TrainerFigures& f) { return f.enterToOnsetMs; }),
        pick(runs, [](const TrainerFigures& f) { return static_cast<double>(f.worstEdgeSamples); }),
        pick(runs, [](const TrainerFigures& f) { return static_cast<double>(f.menuRssKb); }),
        pick(runs, [](const TrainerFigures& f) { return static_cast<double>(f.peakRssKb); }));
  }
  for (const auto& buffer : referenceBuffers) {
    std::vector<double> cpu, wakeups;
    for (const auto& reference : references[buffer]) {
      cpu.push_back(reference.cpuPercent);
      wakeups.push_back(reference.wakeupsPerSecond);
    }
    const std::string label =
        "ref " + std::to_string(buffer.first / 1000) + "/" + std::to_string(buffer.second / 100);
    std::printf("%-10s %10.3f %12.1f %14s %12s %12s %10s %10lld\n", label.c_str(), median(cpu),
                median(wakeups), "-", "-", "-", "-", referenceRssKb);
  }
  std::printf("(ref T/R: the reference stream with tlength T ms, minreq R/10 ms)\n");

  std::printf(
      "\n==== the server's share, medians of %d: each client alone on a private server with no "
      "recorder, over the same window\n",
      repetitions);
  std::printf("%-10s %12s %12s %12s %12s %14s %14s %8s\n", "client", "client CPU %", "client wk/s",
              "server CPU %", "server wk/s", "srv idle CPU %", "srv idle wk/s", "streams");
  std::vector<std::string> order = serverClients;
  for (const auto& other : otherClients) order.push_back(other.first);
  for (const auto& label : order) {
    const auto& runs = serverShares[label];
    std::printf("%-10s %12.3f %12.1f %12.3f %12.1f %14.3f %14.1f %8.0f\n", label.c_str(),
                pick(runs, [](const ServerFigures& f) { return f.client.cpuPercent; }),
                pick(runs, [](const ServerFigures& f) { return f.client.wakeupsPerSecond; }),
                pick(runs, [](const ServerFigures& f) { return f.server.cpuPercent; }),
                pick(runs, [](const ServerFigures& f) { return f.server.wakeupsPerSecond; }),
                pick(runs, [](const ServerFigures& f) { return f.serverIdle.cpuPercent; }),
                pick(runs, [](const ServerFigures& f) { return f.serverIdle.wakeupsPerSecond; }),
                pick(runs, [](const ServerFigures& f) { return f.streamsMade; }));
  }
  std::printf(
      "(srv idle: the trainer at its prompt with its device closed; streams: those the server "
      "made for the client over the window beyond the one playing at its start, 0 for a stream "
      "that kept playing; -1 where none)\n");
  return 0;
}

}  // namespace
}  // namespace keyclack::e2e

int main(int argc, char** argv) {
  try {
    return keyclack::e2e::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3,
                              argc > 2 ? argv[2] : "");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
