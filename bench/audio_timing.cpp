// Figures of the audio speaker: tone edge accuracy over a ten-minute send through the real
// tone output and engine against a device that plays on a simulated clock (what it costs,
// and how often the engine is stepped), and, when a sound server is reachable (PULSE_SERVER),
// the writing ahead, underruns and heap allocations of real playback on the back end
// KEYCLACK_AUDIO names.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_speaker.h"
#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/audio/audio_test_fakes.h"
#include "trainer/morse_table.h"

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
using namespace keyclack::testing;

constexpr std::uint32_t kRateHz = 48000;
constexpr std::int64_t kSecondNs = 1'000'000'000;

std::vector<std::string> parisAt180() {
  std::vector<std::string> patterns;
  for (const char c : std::string("PARIS ")) {
    patterns.emplace_back(c == ' ' ? wordGapPattern() : *patternOfCharacter(c));
  }
  return patterns;
}

// The run ticks of a cycle's tone starts, and of its end, where the next cycle begins.
struct Cycle {
  std::vector<std::uint64_t> toneStarts;
  std::uint64_t ticks = 0;
};

Cycle cycleOf(const std::vector<std::string>& patterns) {
  VirtualSound sound;
  sound.player.playPattern("T180");
  for (const auto& pattern : patterns) sound.player.playPattern(pattern);
  sound.speaker.runUntilStopped();
  Cycle cycle;
  for (const auto& tone : sound.speaker.tones()) {
    cycle.toneStarts.push_back(tone.startTick - sound.speaker.runStartTick());
  }
  cycle.ticks = sound.speaker.runTick() - 1;
  return cycle;
}

void offlineSend() {
  const auto patterns = parisAt180();
  const Cycle cycle = cycleOf(patterns);
  SoundRig rig;
  rig.sink().keepTape = false;
  ToneEdges heard;
  rig.sink().onHeard = [&](std::uint64_t frame, std::int16_t sample) { heard.feed(frame, sample); };
  const std::int64_t start = rig.clock.ns;
  const auto begin = std::chrono::steady_clock::now();
  rig.player.playPattern("T180");
  int cycles = 0;
  for (; rig.clock.ns - start < 600 * kSecondNs; ++cycles) {
    for (const auto& pattern : patterns) rig.player.playPattern(pattern);
  }
  rig.output.waitUntilStopped();
  rig.pass(kSecondNs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double soundSeconds = static_cast<double>(rig.clock.ns - start) / 1e9;

  std::uint64_t worst = 0;
  std::int64_t last = 0;
  std::size_t compared = 0;
  for (int c = 0; c < cycles; ++c) {
    for (std::size_t i = 0; i < cycle.toneStarts.size(); ++i) {
      const std::size_t at = c * cycle.toneStarts.size() + i;
      if (at >= heard.onsets.size()) break;
      const std::uint64_t want =
          heard.onsets.front() + exactEdgeSample(c * cycle.ticks + cycle.toneStarts[i], kRateHz);
      last = static_cast<std::int64_t>(heard.onsets[at]) - static_cast<std::int64_t>(want);
      worst = std::max<std::uint64_t>(worst, static_cast<std::uint64_t>(std::llabs(last)));
      ++compared;
    }
  }
  const AudioCounters counters = rig.engine.counters();
  std::printf(
      "offline ten-minute send at tempo 180, %u Hz: %zu of %zu tones compared, worst onset "
      "error %llu samples, drift at the last %lld samples, %llu underruns\n",
      kRateHz, compared, cycle.toneStarts.size() * cycles, static_cast<unsigned long long>(worst),
      static_cast<long long>(last), static_cast<unsigned long long>(rig.sink().underrunCount));
  std::printf(
      "engine: %.1f steps a second of sound, written ahead at most %.1f ms; tone output, "
      "engine and renderer: %.3f s for %.0f s of sound (%.0fx real time, %.2f%% of a core)\n",
      static_cast<double>(counters.steps) / soundSeconds,
      1000.0 * static_cast<double>(rig.sink().mostAhead) / kRateHz, seconds, soundSeconds,
      soundSeconds / seconds, 100.0 * seconds / soundSeconds);
}

// Sends through the real device for about five seconds, counting the whole process's heap
// allocations from a second in (the device open and its stream settled) to a second before
// the end, from a thread of its own.
void realPlayback() {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::printf("real playback: skipped (PULSE_SERVER not set)\n");
    return;
  }
  auto speaker = openSpeaker(audioBackEndNamed(std::getenv(kAudioBackEndVariable)));
  ToneOutput output(*speaker, *speaker);
  output.initToneOutput();
  TonePlayer player(output);
  player.playPattern("T180");
  std::atomic<bool> counted{false};
  std::thread window([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
#ifdef KEYCLACK_COUNT_ALLOCATIONS
    counting.store(true);
#endif
    std::this_thread::sleep_for(std::chrono::seconds(3));
#ifdef KEYCLACK_COUNT_ALLOCATIONS
    counting.store(false);
#endif
    counted.store(true);
  });
  const auto patterns = parisAt180();
  const auto begin = std::chrono::steady_clock::now();
  while (!counted.load() || std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) {
    for (const auto& pattern : patterns) player.playPattern(pattern);
  }
  output.waitUntilStopped();
  window.join();
  const AudioCounters c = speaker->counters();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf(
      "real playback: device %s at %u Hz for %.1f s, %llu engine steps (%.1f a second), "
      "%llu joins\n",
      c.device != nullptr ? c.device : "none", c.rateHz, seconds,
      static_cast<unsigned long long>(c.steps), static_cast<double>(c.steps) / seconds,
      static_cast<unsigned long long>(c.joins));
  if (c.aheadReports > 0 && c.rateHz > 0) {
    std::printf("  written ahead while sounding: mean %.1f ms, most %.1f ms\n",
                1000.0 * static_cast<double>(c.aheadFrameSum) /
                    static_cast<double>(c.aheadReports) / c.rateHz,
                1000.0 * static_cast<double>(c.maxAheadFrames) / c.rateHz);
  }
  std::printf("  underruns %llu, device failures %llu\n",
              static_cast<unsigned long long>(c.underruns),
              static_cast<unsigned long long>(c.deviceFailures));
#ifdef KEYCLACK_COUNT_ALLOCATIONS
  std::printf(
      "  heap allocations of the whole process while sounding (second 1 to 4, the client "
      "library's included): %ld\n",
      allocations.load());
#endif
  output.shutdownToneOutput();
}

}  // namespace

int main() {
  offlineSend();
  realPlayback();
  return 0;
}
