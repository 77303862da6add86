/*
 * Runs a private PulseAudio or PipeWire server in a temporary folder and records what its null
 * sink plays. The folder holds the socket, the client settings and the log, and
 * clientEnvironment() points both the server's own processes and its clients at it. A server
 * counts as up only when `pactl info` succeeds. The recorder runs parec on the sink's monitor, and
 * a reader thread appends samples and arrival times under a mutex while other calls wait for them.
 * From those arrival times it estimates when each sample was captured, on the monotonic clock. A
 * recorder needs a running server when it is made.
 */
#include "tests/e2e/audio/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/posix/monotonic_clock.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kServerStartTimeout = 10s;
constexpr auto kFirstDataTimeout = 5s;

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

// The same clock the pattern driver prints, so times taken here can be compared with those of
// another process on the machine.
std::int64_t monotonicNowNs() { return monotonicNs(); }

SoundServer::SoundServer(Mode mode, AlsaRouting routing, Kind kind) : kind_(kind) {
  std::string pattern = (std::filesystem::temp_directory_path() / "keyclack-audio-XXXXXX").string();
  // mkdtemp() fills in the X's in place, so the folder's real name is in `pattern` only after the
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  if (routing == AlsaRouting::ToThisServer) {
    // ALSA looks for this file under HOME, which clientEnvironment() sets to the folder.
    writeFile(folder_ / ".asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
  }
  // Never let a client start a server of its own when ours is absent.
  writeFile(folder_ / ".config/pulse/client.conf", "autospawn = no\n");
  if (mode == Mode::Running) {
    try {
      start();
    } catch (...) {
      // A constructor that throws gets no destructor call, so the folder has to be removed here.
      std::filesystem::remove_all(folder_);
      throw;
    }
  }
}

// Does nothing while the server runs. After kill() it starts a new one on the same socket path, so
// the clients' environment stays valid, and the log begins afresh.
void SoundServer::start() {
  if (server_.pid() > 0 && server_.running()) return;
  if (kind_ == Kind::PipeWire) {
    startPipeWire();
    return;
  }
  const std::string socket = (folder_ / "native").string();
  const int logFd = open((folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // -n leaves out the default script, so the only modules are the socket and the null sink given
  // with -L. The idle time of -1 keeps the server up while no client is connected.
  SpawnOptions options;
  // Under `timeout`, so that a test process that dies without its destructors does not
  // leave a server running for good; `timeout` passes our SIGTERM on.
  options.argv = {"timeout",
                  "--kill-after=5",
                  "900",
                  "pulseaudio",
                  "-n",
                  "--daemonize=no",
                  "--exit-idle-time=-1",
                  "--use-pid-file=no",
                  "--system=no",
                  "-L",
                  "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                  "-L",
                  "module-null-sink sink_name=" + sinkName() +
                      " rate=48000 channels=1 format=s16le norewinds=1"};
  options.environment = clientEnvironment();
  options.stdoutFd = logFd;
  options.stderrFd = logFd;
  try {
    server_ = ChildProcess(options);
  } catch (...) {
    close(logFd);
    throw;
  }
  close(logFd);
  awaitAnswer();
}

// Tries until a client gets an answer, giving up early if the server process has ended. The
// deadline is looked at only between tries, and one try can take 2 s, so the wait may run somewhat
// past 10 s. The log goes into the exception because the constructor removes the folder, log
// included, when starting fails.
void SoundServer::awaitAnswer() {
  const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
  while (!answers()) {
    if (!server_.running() || std::chrono::steady_clock::now() > deadline) {
      const std::string text = log();
      kill();
      throw std::runtime_error("sound server did not come up:\n" + text);
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Three processes stand in for the one of PulseAudio: the graph in server_, then the session
// manager and the pulse protocol server in helpers_. All three write to the same log.
void SoundServer::startPipeWire() {
  // Only what a client of the native protocol needs: no devices, no D-Bus.
  writeFile(folder_ / "pipewire-pulse.conf",
            "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert\n"
            "                     support.* = support/libspa-support }\n"
            "context.modules = [\n"
            "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
            "  { name = libpipewire-module-protocol-native }\n"
            "  { name = libpipewire-module-client-node }\n"
            "  { name = libpipewire-module-adapter }\n"
            "  { name = libpipewire-module-metadata }\n"
            "  { name = libpipewire-module-protocol-pulse\n"
            "    args = { server.address = [ \"unix:" +
                (folder_ / "native").string() +
                "\" ] } }\n"
                "]\n");
  const int logFd = open((folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto spawn = [&](std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = {"timeout", "--kill-after=5", "900"};
    options.argv.insert(options.argv.end(), argv.begin(), argv.end());
    options.environment = clientEnvironment();
    options.stdoutFd = logFd;
    options.stderrFd = logFd;
    return ChildProcess(options);
  };
  try {
    server_ = spawn({"pipewire"});
    // The graph's socket first: the others connect to it.
    const auto graph = folder_ / "pipewire-0";
    // At most 400 waits of 5 ms, about 2 s. If the socket has still not appeared the helpers are
    // started anyway, and awaitAnswer() decides whether the server came up.
    for (int i = 0; i < 400 && !std::filesystem::exists(graph); ++i)
      std::this_thread::sleep_for(5ms);
    // Drops the handles of an earlier start; a helper still running is killed and reaped by its
    // destructor.
    helpers_.clear();
    helpers_.push_back(spawn({"pipewire-media-session"}));
    helpers_.push_back(spawn({"pipewire", "-c", (folder_ / "pipewire-pulse.conf").string()}));
  } catch (...) {
    close(logFd);
    throw;
  }
  close(logFd);
  awaitAnswer();
  // The configuration above makes no sink, and pactl needs a server that answers, so the sink is
  // loaded only now, and again at every start.
  SpawnOptions load;
  load.argv = {"pactl",      "load-module", "module-null-sink", "sink_name=" + sinkName(),
               "rate=48000", "channels=1",  "format=s16le"};
  load.environment = clientEnvironment();
  // A timeout gives an empty optional, which also compares unequal to 0 and so counts as a
  // failure.
  if (runCommand(load, 5s) != 0) {
    kill();
    throw std::runtime_error("PipeWire made no null sink:\n" + log());
  }
}

SoundServer::~SoundServer() {
  thaw();  // a stopped server would not act on the terminating signal
  // The helpers go first, while the graph they are connected to is still there.
  for (auto& helper : helpers_) helper.terminate();
  server_.terminate();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> SoundServer::clientEnvironment(
    const std::vector<std::string>& extra) const {
  const std::string dir = folder_.string();
  std::vector<std::string> overrides = {"PULSE_RUNTIME_PATH=" + dir, "PULSE_STATE_PATH=" + dir,
                                        "HOME=" + dir, "PULSE_SERVER=unix:" + dir + "/native",
                                        "XDG_RUNTIME_DIR=" + dir, "PIPEWIRE_RUNTIME_DIR=" + dir,
                                        // No session bus in CI; keep clients from looking for one.
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        // Whatever the developer's shell chose.
                                        "KEYCLACK_AUDIO="};
  for (const auto& entry : extra) {
    // The name keeps its '=', so that only the very same variable matches: "HOME=/x" replaces the
    // entry starting "HOME=", not one starting "HOMEPAGE=". Entries must have the form NAME=VALUE.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(overrides, [&](const std::string& o) { return o.rfind(name, 0) == 0; });
    overrides.push_back(entry);
  }
  return environmentWith(overrides);
}

// Asks over the protocol, since a socket file alone does not show that anyone serves it. No reply
// within 2 s, as from a frozen server, counts as no.
bool SoundServer::answers() const {
  SpawnOptions options;
  options.argv = {"pactl", "info"};
  options.environment = clientEnvironment();
  const auto code = runCommand(options, 2s);
  return code && *code == 0;
}

// The direct child is `timeout`, which cannot pass SIGKILL on, so the whole process group is
// signalled; otherwise the server behind it would live on. The folder stays.
void SoundServer::kill() {
  for (auto& helper : helpers_) {
    helper.signalGroup(SIGKILL);
    helper.waitFor(2s);
  }
  server_.signalGroup(SIGKILL);
  server_.waitFor(2s);
}

// Stopped processes keep their sockets open, so clients see a server that has gone quiet rather
// than one that has closed the connection.
void SoundServer::freeze() {
  if (server_.pid() <= 0 || frozen_) return;
  server_.signalGroup(SIGSTOP);
  for (auto& helper : helpers_) helper.signalGroup(SIGSTOP);
  frozen_ = true;
}

void SoundServer::thaw() {
  if (!frozen_) return;
  server_.signalGroup(SIGCONT);
  for (auto& helper : helpers_) helper.signalGroup(SIGCONT);
  frozen_ = false;
}

std::string SoundServer::clientNames() const {
  const auto path = folder_ / "clients.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  SpawnOptions options;
  options.argv = {"pactl", "list", "clients"};
  // The C locale keeps pactl's output untranslated for the parsing below.
  options.environment = clientEnvironment({"LC_ALL=C"});
  options.stdoutFd = fd;
  runCommand(options, 2s);
  close(fd);
  std::ifstream in(path);
  std::string names, line;
  constexpr std::string_view kKey = "application.name = \"";
  while (std::getline(in, line)) {
    const auto at = line.find(kKey);
    if (at == std::string::npos) continue;
    const auto begin = at + kKey.size();
    // Cuts at the last quote on the line, so a name that itself contains quotes stays whole.
    names += line.substr(begin, line.rfind('"') - begin) + "\n";
  }
  return names;
}

std::string SoundServer::log() const {
  std::ifstream in(folder_ / "server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

MonitorRecorder::MonitorRecorder(const SoundServer& server, int latencyMs)
    : latencyMs_(latencyMs > 0                                  ? latencyMs
                 : server.kind() == SoundServer::Kind::PipeWire ? kPipeWireLatencyMs
                                                                : kDefaultLatencyMs) {
  int fds[2];
  // Close-on-exec keeps children spawned later from inheriting the write end; one that held it
  // would keep readLoop() from seeing the end of the stream.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  SpawnOptions options;
  // The outer bound only guards against a recorder left running by a crashed test.
  options.argv = {"timeout",
                  "120",
                  "parec",
                  "--device=" + server.sinkName() + ".monitor",
                  "--raw",
                  "--format=s16le",
                  "--channels=1",
                  "--rate=" + std::to_string(kMonitorRateHz),
                  "--latency-msec=" + std::to_string(latencyMs_)};
  options.environment = server.clientEnvironment();
  options.stdoutFd = fds[1];
  try {
    recorder_ = ChildProcess(options);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  readFd_ = fds[0];
  reader_ = std::thread([this] { readLoop(readFd_); });

  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, kFirstDataTimeout, [&] { return !samples_.empty(); })) {
    // stop() takes this mutex itself and joins the reader, which needs it too. It must run before
    // the throw, as destroying a thread that was not joined ends the program.
    lock.unlock();
    stop();
    throw std::runtime_error("the recorder delivered nothing");
  }
}

MonitorRecorder::~MonitorRecorder() { stop(); }

// Runs on the reader thread until parec's end of the pipe closes, then closes fd. A read may split
// a sample, so an odd byte is carried over: 5 bytes give two samples and a carry, and the next 3
// bytes complete that sample and add one more.
void MonitorRecorder::readLoop(int fd) {
  std::vector<char> buffer(1 << 14);
  char carry = 0;
  bool hasCarry = false;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    // Taken before the lock, so that waiting for the mutex does not make the chunk look later than
    // it was.
    const std::int64_t arrivalNs = monotonicNowNs();
    std::lock_guard lock(mutex_);
    std::size_t at = 0;
    if (hasCarry) {
      const unsigned char low = static_cast<unsigned char>(carry);
      const unsigned char high = static_cast<unsigned char>(buffer[0]);
      samples_.push_back(static_cast<std::int16_t>(low | (high << 8)));
      at = 1;
      hasCarry = false;
    }
    for (; at + 1 < static_cast<std::size_t>(got); at += 2) {
      const unsigned char low = static_cast<unsigned char>(buffer[at]);
      const unsigned char high = static_cast<unsigned char>(buffer[at + 1]);
      samples_.push_back(static_cast<std::int16_t>(low | (high << 8)));
    }
    if (at < static_cast<std::size_t>(got)) {
      carry = buffer[at];
      hasCarry = true;
    }
    // The last sample of this chunk was captured no later than its arrival.
    const std::int64_t lastOffsetNs =
        static_cast<std::int64_t>(samples_.size() - 1) * 1'000'000'000 / kMonitorRateHz;
    // Each chunk gives a latest possible time for sample 0, and the smallest is the closest. At
    // 48000 Hz, sample 48000 arriving at 5.020 s puts the start at 4.020 s or before; a chunk that
    // was delivered faster can only lower that.
    earliestStartNs_ = std::min(earliestStartNs_, arrivalNs - lastOffsetNs);
    // The end index is one past the chunk's last sample. It never decreases, which the binary
    // search in captureTimeNs() relies on.
    chunks_.push_back({samples_.size(), arrivalNs});
    arrived_.notify_all();
  }
  close(fd);
}

std::vector<std::int16_t> MonitorRecorder::snapshot() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::vector<std::int16_t> MonitorRecorder::recordedUntil(std::int64_t ns,
                                                         std::chrono::milliseconds limit) {
  // Estimated times can run late by the delivery delay, so the latency is added: with 20 ms, a
  // request for 5.000 s waits for a sample placed at 5.020 s. When the limit passes first, what
  // has arrived is returned without an error.
  const std::int64_t untilNs = ns + static_cast<std::int64_t>(latencyMs_) * 1'000'000;
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, limit, [&] {
    return !samples_.empty() && earliestStartNs_ + static_cast<std::int64_t>(samples_.size() - 1) *
                                                       1'000'000'000 / kMonitorRateHz >=
                                    untilNs;
  });
  return samples_;
}

// Later calls skip the shutdown and return the same recording, so the destructor can follow an
// explicit stop().
std::vector<std::int16_t> MonitorRecorder::stop() {
  if (!stopped_) {
    stopped_ = true;
    // What is still in flight is delivered first; then parec is stopped by the PID of its
    // `timeout`, which passes the signal on.
    if (reader_.joinable()) {
      // The wait is bounded in case the stream has stalled: with a latency of 20 ms, 260 ms at
      // most.
      recordedUntil(monotonicNowNs(), std::chrono::milliseconds(3 * latencyMs_ + 200));
    }
    recorder_.signal(SIGTERM);
    // parec has to be gone before the join, because the reader only returns once the pipe's write
    // end is closed.
    if (!recorder_.waitFor(2s)) recorder_.terminate();
    if (reader_.joinable()) reader_.join();
  }
  return snapshot();
}

std::int64_t MonitorRecorder::captureTimeNs(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // Each chunk that arrived within a second after the sample bounds it: a gap in the
  // recording before the sample does not move the bound, and one after it only loosens it.
  std::int64_t best = INT64_MAX;
  // Finds the chunk holding the sample: with end indexes 100 and 250, index 100 belongs to the
  // second.
  auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), index,
                                [](std::size_t at, const Chunk& c) { return at < c.endIndex; });
  for (; chunk != chunks_.end() && chunk->endIndex - index <= kMonitorRateHz; ++chunk) {
    // The arrival less the playing time of the samples in between. At 48000 Hz, for index 1000 and
    // a chunk ending at 5801 that arrived at 2.000 s, 4800 samples or 100 ms lie between, which
    // gives 1.900 s.
    best =
        std::min(best, chunk->arrivalNs - static_cast<std::int64_t>(chunk->endIndex - 1 - index) *
                                              1'000'000'000 / kMonitorRateHz);
  }
  if (best != INT64_MAX) return best;
  // An index past the recording has no chunk to bound it, so its time is extrapolated from the
  // estimated start.
  return earliestStartNs_ + static_cast<std::int64_t>(index) * 1'000'000'000 / kMonitorRateHz;
}

}  // namespace keyclack::e2e
