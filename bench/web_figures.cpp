// Figures of the web page beside the terminal build, in one run: the download (every file of
// the site, as it is and gzip-compressed) against the terminal binary; load to the menu;
// CPU of the browser's processes while sending and while idle at a prompt after the linger,
// against a plain page that plays the same pattern with one OscillatorNode and against the
// terminal build's; Enter to the first sample heard, through a private sound server for both.
// Usage: web_figures [TERMINAL_BINARY]  (the build's own keyclack unless given)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/e2e/audio/morse_timeline.h"
#include "tests/e2e/audio/pty_session.h"
#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/audio/tone_analysis.h"
#include "tests/e2e/web/page_session.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kRecorderLatencyMs = 2;  // small sink blocks: capture times close to sound
constexpr int kLoads = 5;
constexpr int kLatencyRuns = 6;
constexpr int kFirstSounds = 3;
constexpr auto kIdleWindow = 15s;  // long enough that the browser's own periodic work averages out
// Longer than either build keeps its device open, than the page's cursor blinks after a key,
// and than the browser takes to finish compiling the WebAssembly it has run in the background.
constexpr auto kAfterLinger = 10s;
constexpr auto kBrowserSettles = 20s;
const std::string kSendText = "PARIS PARIS";

struct Spread {
  double min = 0, median = 0, max = 0;
  std::size_t count = 0;
};

Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {-1, -1, -1, 0};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back(), values.size()};
}

// Enter to the first sample heard over single characters sent after pauses of 0.6 s (the
// device still open) and 3 s (asleep); `sendOne` sends one and answers when Enter went.
Spread enterToHeard(const MonitorRecorder& recorder, const std::function<std::int64_t()>& sendOne) {
  std::vector<double> heardMs;
  for (int i = 0; i < kLatencyRuns; ++i) {
    std::this_thread::sleep_for(i % 2 == 0 ? 600ms : 3000ms);
    const std::size_t from = recorder.snapshot().size();
    const std::int64_t enterNs = sendOne();
    std::this_thread::sleep_for(400ms);
    const auto samples = recorder.snapshot();
    const auto tones =
        findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz);
    if (tones.empty()) continue;
    heardMs.push_back(
        static_cast<double>(recorder.captureTimeNs(from + tones.front().onsetSample) - enterNs) /
        1e6);
  }
  return spreadOf(heardMs);
}

std::uintmax_t gzippedBytes(const std::filesystem::path& file) {
  const std::string command = "gzip -9 -c '" + file.string() + "' | wc -c";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  unsigned long long bytes = 0;
  if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
  pclose(pipe);
  return bytes;
}

void printSizes(const std::filesystem::path& site, const std::string& terminalBinary) {
  std::uintmax_t total = 0, totalGzip = 0;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(site)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const auto bytes = std::filesystem::file_size(file);
    const auto gzip = gzippedBytes(file);
    total += bytes;
    totalGzip += gzip;
    std::printf("  %-20s %8ju bytes, %8ju gzip -9\n", file.filename().c_str(), bytes, gzip);
  }
  std::printf("the page, every file: %ju bytes, %ju gzip -9\n", total, totalGzip);
  const std::string stripped =
      (std::filesystem::temp_directory_path() / "keyclack-stripped").string();
  const std::string strip = "strip -o '" + stripped + "' '" + terminalBinary + "'";
  if (std::system(strip.c_str()) == 0) {
    std::printf("the terminal binary: %ju bytes as built, %ju stripped, %ju stripped and gzip -9\n",
                std::filesystem::file_size(terminalBinary), std::filesystem::file_size(stripped),
                gzippedBytes(stripped));
    std::filesystem::remove(stripped);
  }
}

// Time on a CPU of every thread of a process and its descendants now, from schedstat, by
// thread id: a thread that ends in a window loses its share of it, never more.
std::map<int, long long> cpuNsByThread(pid_t root) {
  std::map<int, long long> threads;
  for (const pid_t pid : processTree(root)) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        long long runNs = 0;
        if (in >> runNs) threads[std::atoi(entry->d_name)] = runNs;
      }
      closedir(dir);
    }
  }
  return threads;
}

struct Usage {
  double sendingPercent = -1;
  double idlePercent = -1;
};

void printUsage(const char* who, const Usage& usage) {
  std::printf(
      "%s: CPU %.2f%% of a core while sending, %.3f%% idle at the prompt after the "
      "linger\n",
      who, usage.sendingPercent, usage.idlePercent);
}

// CPU share of `pid`'s tree over `work`, which returns when done.
double cpuPercentOver(pid_t pid, const std::function<void()>& work) {
  const auto before = cpuNsByThread(pid);
  const std::int64_t startNs = monotonicNowNs();
  work();
  const double seconds = static_cast<double>(monotonicNowNs() - startNs) / 1e9;
  long long ns = 0;
  std::vector<std::pair<long long, int>> busiest;
  for (const auto& [tid, runNs] : cpuNsByThread(pid)) {
    const auto was = before.find(tid);
    const long long delta = runNs - (was == before.end() ? 0 : was->second);
    ns += delta;
    busiest.emplace_back(delta, tid);
  }
  std::sort(busiest.rbegin(), busiest.rend());
  std::printf("  busiest threads:");
  for (std::size_t i = 0; i < std::min<std::size_t>(busiest.size(), 6); ++i) {
    std::ifstream comm("/proc/" + std::to_string(busiest[i].second) + "/comm");
    std::string name;
    std::getline(comm, name);
    // Which of the browser's processes: its --type, or the browser itself.
    std::ifstream cmdline("/proc/" + std::to_string(busiest[i].second) + "/cmdline");
    std::string arguments((std::istreambuf_iterator<char>(cmdline)),
                          std::istreambuf_iterator<char>());
    const auto argument = [&](const std::string& name) {
      const auto at = arguments.find(name);
      if (at == std::string::npos) return std::string();
      const auto from = at + name.size();
      // The browser rewrites its processes' titles: arguments end at a space or a NUL.
      return arguments.substr(from, arguments.find_first_of(std::string(" \0", 2), from) - from);
    };
    std::string type = argument("--utility-sub-type=");
    if (type.empty()) type = argument("--type=");
    if (type.empty()) type = "browser";
    std::printf(" %s[%s] %.2f%%", name.c_str(), type.c_str(),
                100.0 * static_cast<double>(busiest[i].first) / 1e9 / seconds);
  }
  std::printf("\n");
  return 100.0 * static_cast<double>(ns) / 1e9 / seconds;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool pageAtPrompt(const PageScreen& s) {
  return s.row(4) == "Enter Character(s):" && s.cursorRow == 4 && s.cursorColumn == 21;
}

bool pageAnswer(PageSession& page, const std::string& keys, std::int64_t* enterNs = nullptr) {
  if (!keys.empty()) page.type(keys);
  const std::int64_t at = page.press("Enter");
  if (enterNs) *enterNs = at;
  return true;
}

bool pageToTypeCharacters(PageSession& page) {
  if (!page.waitForText("Select One:")) return false;
  pageAnswer(page, "s");
  if (!page.waitForText("(3) Twenty WPM")) return false;
  pageAnswer(page, "3");
  if (!page.waitForScreen([](const PageScreen& s) { return s.row(4).find("(L)earn") == 1; })) {
    return false;
  }
  pageAnswer(page, "t");
  if (!page.waitForScreen(pageAtPrompt)) return false;
  // The first sound waits for the browser's audio to settle; it is not one of the figures.
  pageAnswer(page, "e");
  return page.waitForScreen(pageAtPrompt);
}

void pageFigures(const std::string& siteDir) {
  std::printf("== the page in headless chromium\n");
  StaticServer site(siteDir);
  std::vector<double> loadMs;
  for (int i = 0; i < kLoads; ++i) {
    SoundServer sound;
    PageSession page(site.url(), sound.clientEnvironment());
    if (!page.waitForScreen(
            [](const PageScreen& s) { return s.row(10).starts_with("Select One:"); }, 20s)) {
      std::printf("no menu on the page\n");
      return;
    }
    loadMs.push_back(static_cast<double>(monotonicNowNs() - page.openedNs()) / 1e6);
  }
  const Spread load = spreadOf(loadMs);
  std::printf(
      "load to the menu (fresh browser profile, the page served from 127.0.0.1; "
      "includes up to one poll of the page, a few ms): min %.0f ms, median %.0f ms, "
      "max %.0f ms over %d\n",
      load.min, load.median, load.max, kLoads);

  // The page's first sound: the first key of a fresh page is L, then Enter sends the drill's
  // character at once.
  std::vector<double> firstKeyMs, firstEnterMs;
  for (int i = 0; i < kFirstSounds; ++i) {
    SoundServer sound;
    MonitorRecorder recorder(sound, kRecorderLatencyMs);
    PageSession page(site.url(), sound.clientEnvironment());
    if (!page.waitForScreen(
            [](const PageScreen& s) { return s.row(10).starts_with("Select One:"); }, 20s)) {
      continue;
    }
    const std::size_t from = recorder.snapshot().size();
    const std::int64_t keyNs = page.press("l");
    const std::int64_t enterNs = page.press("Enter");
    std::this_thread::sleep_for(1500ms);
    const auto samples = recorder.snapshot();
    const auto tones =
        findToneSegments(std::span<const std::int16_t>(samples).subspan(from), kMonitorRateHz);
    if (tones.empty()) continue;
    const std::int64_t heardNs = recorder.captureTimeNs(from + tones.front().onsetSample);
    firstKeyMs.push_back(static_cast<double>(heardNs - keyNs) / 1e6);
    firstEnterMs.push_back(static_cast<double>(heardNs - enterNs) / 1e6);
  }
  const Spread firstKey = spreadOf(firstKeyMs);
  const Spread firstEnter = spreadOf(firstEnterMs);
  std::printf(
      "the page's first sound (L, Enter as the first keys of a fresh page): first key to the "
      "first sample heard min %.1f ms, median %.1f ms, max %.1f ms; Enter to it median %.1f ms; "
      "over %zu\n",
      firstKey.min, firstKey.median, firstKey.max, firstEnter.median, firstKey.count);

  SoundServer sound;
  MonitorRecorder recorder(sound, kRecorderLatencyMs);
  PageSession page(site.url(), sound.clientEnvironment());
  if (!pageToTypeCharacters(page)) {
    std::printf("the page did not reach Type Characters\n");
    return;
  }
  const Spread heard = enterToHeard(recorder, [&] {
    std::int64_t enterNs = 0;
    page.type("e");
    pageAnswer(page, "", &enterNs);
    page.waitForScreen(pageAtPrompt);
    return enterNs;
  });
  std::printf(
      "Enter to the first sample heard, after pauses of 0.6 and 3 s (device open and "
      "asleep): min %.1f ms, median %.1f ms, max %.1f ms over %zu; the page says: %s\n",
      heard.min, heard.median, heard.max, heard.count, page.screen().soundDetail.c_str());

  Usage usage;
  const pid_t browser = page.browserPid();
  usage.sendingPercent = cpuPercentOver(browser, [&] {
    pageAnswer(page, upper(kSendText));
    page.waitForScreen(pageAtPrompt, 60s);
  });
  std::this_thread::sleep_for(kAfterLinger);
  usage.idlePercent = cpuPercentOver(browser, [] { std::this_thread::sleep_for(kIdleWindow); });
  printUsage("the page (every process of the browser)", usage);
  // The browser's own work after a send (compiling the WebAssembly it ran, once) can last
  // beyond the linger: the page alone, once that is over.
  std::this_thread::sleep_for(kBrowserSettles);
  std::printf(
      "idle at the prompt %lld s later, the browser's own work after the send over: CPU "
      "%.3f%%\n",
      static_cast<long long>(kBrowserSettles.count()),
      cpuPercentOver(browser, [] { std::this_thread::sleep_for(kIdleWindow); }));
  // The cursor blinks for a while after a key; the figures above are after it holds steady.
  page.press("ArrowLeft");
  std::printf(
      "idle at the prompt in the first %lld s after a key, the cursor blinking: CPU "
      "%.3f%%\n",
      static_cast<long long>(kIdleWindow.count()),
      cpuPercentOver(browser, [] { std::this_thread::sleep_for(kIdleWindow); }));
  // The same prompt where the reader asks for less motion: the cursor does not blink.
  page.emulateMedia("prefers-reduced-motion", "reduce");
  std::this_thread::sleep_for(1s);
  std::printf("idle at the prompt without blinking (reduced motion): CPU %.3f%%\n",
              cpuPercentOver(browser, [] { std::this_thread::sleep_for(kIdleWindow); }));
}

// The plain reference (reference_page.html): the same send's on/off pattern played by one
// OscillatorNode, measured the same way in the same browser.
void referenceFigures() {
  std::printf("== the plain reference page: one OscillatorNode, the same pattern\n");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("keyclack-reference-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(KEYCLACK_REFERENCE_PAGE, folder / "index.html",
                             std::filesystem::copy_options::overwrite_existing);
  {
    const auto ticks = *ticksAtTempo(180);
    const double tickSeconds = 2048.0 / 1193182.0;
    std::ofstream pattern(folder / "pattern.js");
    pattern << "const kPattern = [";
    for (const ToneSpan& tone : morseTimeline(upper(kSendText), ticks).tones) {
      pattern << "[" << static_cast<double>(tone.startTick) * tickSeconds << ","
              << static_cast<double>(tone.endTick) * tickSeconds << "],";
    }
    pattern << "];\n";
  }
  StaticServer site(folder);
  SoundServer sound;
  PageSession page(site.url(), sound.clientEnvironment());
  Usage usage;
  usage.sendingPercent = cpuPercentOver(page.browserPid(), [&] {
    page.press("x");
    for (int i = 0; i < 600 && page.text("#state") != "sent"; ++i) {
      std::this_thread::sleep_for(100ms);
    }
  });
  // Idle as long after the send as the page's settled figure.
  std::this_thread::sleep_for(kAfterLinger + kIdleWindow + kBrowserSettles);
  usage.idlePercent =
      cpuPercentOver(page.browserPid(), [] { std::this_thread::sleep_for(kIdleWindow); });
  printUsage("the reference page (every process of the browser)", usage);
  std::filesystem::remove_all(folder);
}

void terminalFigures(const std::string& binary) {
  std::printf("== the terminal build\n");
  SoundServer sound;
  MonitorRecorder recorder(sound, kRecorderLatencyMs);
  const std::int64_t startNs = monotonicNowNs();
  PtySession session(binary, sound.clientEnvironment({"TERM=xterm", "LANG=C.UTF-8"}));
  if (!session.waitForText("(L)earn Characters", 10s)) return;
  std::printf("start to the menu: %.0f ms\n",
              static_cast<double>(monotonicNowNs() - startNs) / 1e6);
  session.type("s\r");
  session.waitForText("(3) Twenty WPM", 10s);
  session.type("3\r");
  session.waitForScreen([](PtySession& s) { return s.row(4).find("(L)earn") == 1; }, 10s);
  session.type("t\r");
  const auto atPrompt = [](PtySession& s) { return s.row(4) == "Enter Character(s):"; };
  session.waitForText("Enter Character(s):", 10s);
  const Spread heard = enterToHeard(recorder, [&] {
    session.type("e");
    session.waitForScreen([](PtySession& s) { return upper(s.row(4)).ends_with(": E"); }, 5s);
    const std::int64_t enterNs = monotonicNowNs();
    session.type("\r");
    session.waitForScreen(atPrompt, 5s);
    return enterNs;
  });
  std::printf(
      "Enter to the first sample heard, after pauses of 0.6 and 3 s: min %.1f ms, "
      "median %.1f ms, max %.1f ms over %zu\n",
      heard.min, heard.median, heard.max, heard.count);

  Usage usage;
  usage.sendingPercent = cpuPercentOver(session.pid(), [&] {
    session.type(kSendText + "\r");
    session.waitForScreen([](PtySession& s) { return s.row(4).size() > 20; }, 5s);
    session.waitForScreen(atPrompt, 60s);
  });
  std::this_thread::sleep_for(kAfterLinger);
  usage.idlePercent = cpuPercentOver(session.pid(), [&] { session.pump(kIdleWindow); });
  printUsage("the terminal build (its process)", usage);
}

}  // namespace
}  // namespace keyclack::e2e

int main(int argc, char** argv) {
  using namespace keyclack::e2e;
  const std::string terminal = argc > 1 ? argv[1] : KEYCLACK_BINARY;
  try {
    printSizes(KEYCLACK_WEB_SITE, terminal);
    pageFigures(KEYCLACK_WEB_SITE);
    referenceFigures();
    terminalFigures(terminal);
  } catch (const std::exception& error) {
    std::printf("web_figures: %s\n", error.what());
    return 1;
  }
  return 0;
}
