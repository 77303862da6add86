// A private sound server with a null sink, and a recorder of that sink's monitor: what a
// program plays to it, on its native protocol or through ALSA's `default` PCM, comes back
// here as samples.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/audio/child_process.h"

namespace keyclack::e2e {

constexpr int kMonitorRateHz = 48000;

// Owns a fresh temporary folder that serves as the server's runtime, state and home
// folder. The destructor kills the server and removes the folder, whatever happened.
class SoundServer {
 public:
  enum class Mode { Running, Absent };
  // ToThisServer: the folder's .asoundrc routes ALSA's `default` to this server whatever
  // the host's hooks say. Stock: the host's own configuration decides (on Debian, the pulse
  // plugin's hook picks the server only while one runs).
  enum class AlsaRouting { ToThisServer, Stock };
  // PulseAudio itself, or PipeWire with its session manager and its server of the same
  // protocol (pipewire-pulse), on the same socket and with the same null sink.
  enum class Kind { PulseAudio, PipeWire };
  // Running: starts the server (see start). Absent: the same folder and client
  // environment, with nothing listening on the socket until start is called.
  explicit SoundServer(Mode mode = Mode::Running, AlsaRouting routing = AlsaRouting::ToThisServer,
                       Kind kind = Kind::PulseAudio);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  Kind kind() const { return kind_; }
  std::string sinkName() const { return "keyclack_e2e"; }
  // The whole environment for a client of this server (the program under test, parec).
  // It leaves the trainer's choice of back end automatic unless `extra` sets one.
  std::vector<std::string> clientEnvironment(const std::vector<std::string>& extra = {}) const;
  // Starts the server and waits until it answers; throws std::runtime_error (with the
  // server's log) if it does not.
  void start();
  // Kills the server at once (SIGKILL), as a crash would; all of its processes.
  void kill();
  // Stops the server where it is (SIGSTOP), and lets it go on (SIGCONT): a hung server.
  void freeze();
  void thaw();
  // The names of the clients connected now, one a line.
  std::string clientNames() const;
  std::string log() const;

 private:
  bool answers() const;
  // Waits until the server answers; throws std::runtime_error, with its log, if it does not.
  void awaitAnswer();
  void startPipeWire();

  std::filesystem::path folder_;
  Kind kind_;
  ChildProcess server_;
  // PipeWire's session manager and its server of the native protocol.
  std::vector<ChildProcess> helpers_;
  bool frozen_ = false;
};

// Records the sink's monitor (raw s16le, mono, kMonitorRateHz) through `timeout parec`,
// read from a pipe by a thread of its own. Every member is for the test thread.
class MonitorRecorder {
 public:
  // The sink runs at the smallest latency any of its streams asks for. A recorder that
  // asked for less than the program under test would make the sink render in smaller
  // blocks than the program alone faces, and the dropouts would be the recorder's doing.
  // Sample positions do not depend on it; only the capture-time estimate gets coarser.
  static constexpr int kDefaultLatencyMs = 50;
  // PipeWire's graph runs at one quantum for all: a recorder that asked for more than the
  // program would have the quantum change as the program's stream comes in, and each new
  // stream of the program then plays some tens of milliseconds off where it says, by how the
  // change fell. At the program's own latency the quantum stays.
  static constexpr int kPipeWireLatencyMs = 10;

  // Starts parec and waits for its first data. `latencyMs` 0: the default for the server's
  // kind.
  explicit MonitorRecorder(const SoundServer& server, int latencyMs = 0);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // The samples recorded so far; recording goes on.
  std::vector<std::int16_t> snapshot() const;
  // The samples recorded once the recording holds all that was played by monotonic time
  // `ns` (the capture times being estimates, a recorder's latency beyond it); recording goes
  // on. Waits for that up to `limit`: a server that died delivers nothing more.
  std::vector<std::int16_t> recordedUntil(
      std::int64_t ns, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Stops parec through its PID, once it has delivered what was played until now, and
  // returns every sample recorded.
  std::vector<std::int16_t> stop();
  // Monotonic clock time (CLOCK_MONOTONIC, ns) at which sample `index` was captured, from
  // the earliest arrival, less the samples between, of the chunks that end within a second
  // after it: an upper bound, close when one of them was delivered soon after its last sample
  // was captured. A server that renders nothing while it is frozen (PipeWire) leaves a gap in
  // the recording, which no bound spans.
  std::int64_t captureTimeNs(std::size_t index) const;

 private:
  void readLoop(int fd);

  int latencyMs_;
  ChildProcess recorder_;
  int readFd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::int16_t> samples_;
  std::int64_t earliestStartNs_ = INT64_MAX;  // min over chunks of arrival − offset
  struct Chunk {
    std::size_t endIndex;  // one past its last sample
    std::int64_t arrivalNs;
  };
  std::vector<Chunk> chunks_;
  bool stopped_ = false;
};

std::int64_t monotonicNowNs();

}  // namespace keyclack::e2e
