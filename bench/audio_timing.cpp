// Figures of the audio speaker: tick edge accuracy over a long send through the real render
// and tick loop (against a device that takes samples as fast as they come), and, when a
// sound server is reachable (PULSE_SERVER), the delay, underruns and heap allocations of
// real playback on the back end KEYCLACK_AUDIO names.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/audio/audio_speaker.h"
#include "platform/audio/speaker_engine.h"

// Every heap allocation of the process, the sound server's client library's included, is
// counted while `counting` is set: malloc and its kin are replaced in this program, which
// the shared libraries then call too. Not under the sanitizers, which replace them first.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KEYCLACK_COUNT_ALLOCATIONS 1
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void countOne() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* malloc(std::size_t size) {
  countOne();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countOne();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  countOne();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  countOne();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countOne();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  countOne();
  *p = __libc_memalign(alignment, size);
  return *p != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {

using namespace keyclack;

constexpr std::uint32_t kRateHz = 48000;

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class InstantSink final : public PcmSink {
 public:
  std::uint64_t frames = 0;
  std::int64_t checksum = 0;
  OpenResult open(const PcmFormat& wanted, PcmFormat& got) override {
    got = wanted;
    return OpenResult::Opened;
  }
  void close() override {}
  SinkStatus waitForRoom(int, std::uint32_t& room) override {
    room = SpeakerEngine::kWantedFormat.periodFrames;
    return SinkStatus::Ready;
  }
  SinkStatus write(std::span<const std::int16_t> samples) override {
    frames += samples.size();
    for (auto s : samples) checksum += s;
    return SinkStatus::Ready;
  }
  std::int64_t delayFrames() override { return 0; }
  const char* deviceName() const override { return "instant"; }
};

class StillClock final : public MonotonicClock {
 public:
  std::int64_t nowNs() override { return 0; }
};

// Sends Morse-shaped elements at the fastest tempo: dots of 28 ticks on, 36 off.
class MorseTicks final : public ToneTickHandler {
 public:
  explicit MorseTicks(SpeakerEngine& engine) : engine_(engine) {}
  std::uint64_t tick = 0;
  std::uint64_t firstEdge = 0;
  std::uint64_t worstErrorSamples = 0;
  std::int64_t lastErrorSamples = 0;

  void toneTick() override {
    const std::uint64_t edge = engine_.currentSample();
    if (tick == 0) firstEdge = edge;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(tick) * 2048u * kRateHz;
    const auto exact =
        firstEdge + static_cast<std::uint64_t>((2 * scaled + 1193182u) / (2u * 1193182u));
    lastErrorSamples = static_cast<std::int64_t>(edge) - static_cast<std::int64_t>(exact);
    worstErrorSamples = std::max<std::uint64_t>(worstErrorSamples, std::abs(lastErrorSamples));
    const std::uint64_t inDot = tick % 64;
    if (inDot == 0) engine_.setToneDivisor(1355);
    if (inDot == 28) engine_.setToneDivisor(kSilenceDivisor);
    ++tick;
  }

 private:
  SpeakerEngine& engine_;
};

void offlineSend() {
  InstantSink sink;
  StillClock clock;
  SpeakerEngine engine(&sink, clock);
  MorseTicks ticks(engine);
  engine.startFastTicks(ticks);
  engine.speakerOn();
  const std::uint64_t sendFrames = 600ull * kRateHz;
  const auto begin = std::chrono::steady_clock::now();
  while (sink.frames < sendFrames) engine.step();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf(
      "offline 10-minute send at %u Hz: %llu ticks, worst edge error %llu samples, "
      "drift at the end %lld samples\n",
      kRateHz, static_cast<unsigned long long>(ticks.tick),
      static_cast<unsigned long long>(ticks.worstErrorSamples),
      static_cast<long long>(ticks.lastErrorSamples));
  std::printf(
      "render and tick loop: %.3f s for 600 s of sound (%.0fx real time, %.2f%% of a "
      "core)\n",
      seconds, 600.0 / seconds, 100.0 * seconds / 600.0);
}

// Tones through the real device, the way the tone output drives it.
class PlaybackTicks final : public ToneTickHandler {
 public:
  explicit PlaybackTicks(SpeakerDevice& speaker) : speaker_(speaker) {}
  std::mutex mutex;
  std::condition_variable stopped;
  bool running = false;
  std::uint64_t ticks = 0;
  std::uint64_t lastTick = 0;
  std::int64_t firstTickNs = 0;

  void toneTick() override {
    std::lock_guard lock(mutex);
    if (!running) return;
    if (ticks == 0) firstTickNs = monotonicNs();
    const std::uint64_t inDash = ticks % 130;
    if (inDash == 0) speaker_.setToneDivisor(1355);
    if (inDash == 85) speaker_.setToneDivisor(kSilenceDivisor);
    if (++ticks == lastTick) {
      running = false;
      speaker_.speakerOff();
      speaker_.stopFastTicks();
      stopped.notify_all();
    }
  }

 private:
  SpeakerDevice& speaker_;
};

void realPlayback() {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::printf("real playback: skipped (PULSE_SERVER not set)\n");
    return;
  }
  auto speaker = openSpeaker(audioBackEndNamed(std::getenv(kAudioBackEndVariable)));
  PlaybackTicks ticks(*speaker);
  const std::uint64_t tickCount = 5 * 1193182 / 2048;  // about five seconds
  std::int64_t startNs = 0;
  {
    std::lock_guard lock(ticks.mutex);
    ticks.lastTick = tickCount;
    ticks.running = true;
    startNs = monotonicNs();
    speaker->startFastTicks(ticks);
    speaker->speakerOn();
  }
  std::int64_t worstDelay = -1, sumDelay = 0, delays = 0;
  // Allocations are counted from a second in (the device is open and its stream settled)
  // to a second before the end.
  const std::int64_t countFromNs = startNs + 1'000'000'000;
  const std::int64_t countToNs = startNs + 4'000'000'000;
  bool countedWindow = false;
  for (;;) {
    std::unique_lock lock(ticks.mutex);
    if (ticks.stopped.wait_for(lock, std::chrono::milliseconds(20), [&] { return !ticks.running; }))
      break;
#ifdef KEYCLACK_COUNT_ALLOCATIONS
    const std::int64_t now = monotonicNs();
    if (!countedWindow && now >= countToNs && counting.load()) {
      counting.store(false);
      countedWindow = true;
    } else if (!countedWindow && now >= countFromNs && now < countToNs) {
      counting.store(true);
    }
#endif
    const AudioCounters c = speaker->counters();
    if (c.deviceLive && c.delayFrames >= 0) {
      worstDelay = std::max(worstDelay, c.delayFrames);
      sumDelay += c.delayFrames;
      ++delays;
    }
  }
  const AudioCounters c = speaker->counters();
  const double rate = c.rateHz;
  std::printf(
      "real playback: device %s at %u Hz, %llu ticks in %.2f s, first tick %.1f ms "
      "after the start\n",
      c.deviceOpens > 0 ? "opened" : "NOT opened", c.rateHz,
      static_cast<unsigned long long>(ticks.ticks), (monotonicNs() - startNs) / 1e9,
      (ticks.firstTickNs - startNs) / 1e6);
  if (delays > 0) {
    std::printf(
        "  device delay while sounding: mean %.1f ms, worst %.1f ms (%lld samples "
        "taken every 20 ms)\n",
        1000.0 * sumDelay / delays / rate, 1000.0 * worstDelay / rate,
        static_cast<long long>(delays));
  }
  std::printf("  underruns %llu, device failures %llu, device %s\n",
              static_cast<unsigned long long>(c.underruns),
              static_cast<unsigned long long>(c.deviceFailures),
              c.device != nullptr ? c.device : "none");
#ifdef KEYCLACK_COUNT_ALLOCATIONS
  std::printf(
      "  heap allocations of the whole process while sounding (second 1 to 4, the client "
      "library's included): %ld\n",
      countedWindow ? allocations.load() : -1L);
#endif
  speaker->shutdown();
}

}  // namespace

int main() {
  offlineSend();
  realPlayback();
  return 0;
}
