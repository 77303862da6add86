// A reference for the sound figures: the barest client of the sound server's native
// protocol that plays keyed tones, a threaded main loop whose write callback renders a
// plain square wave, with tlength 20 ms and minreq 10 ms unless told otherwise. Plays for
// the seconds given, then prints its latency reports and underruns.
// Usage: reference_stream SECONDS [TLENGTH_US MINREQ_US]
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr std::uint32_t kRateHz = 48000;
constexpr int kDefaultTargetLatencyUs = 20000;
constexpr int kDefaultRequestUs = 10000;
// Two halves make a period of 54 samples, and 48000 / 54 is about 889 Hz.
constexpr std::uint64_t kHalfPeriodSamples = 27;  // about 880 Hz
constexpr std::uint64_t kKeyingSamples = 2880;    // 60 ms on, 60 ms off
constexpr std::int16_t kLevel = 6000;

// Shared by the loop thread, whose callbacks fill it, and main, which reads the totals under the
// loop's lock.
struct Player {
  pa_threaded_mainloop* loop = nullptr;
  pa_stream* stream = nullptr;
  std::uint64_t sample = 0;
  std::array<std::int16_t, 4800> block{};
  double latencySumUs = 0;
  double worstLatencyUs = 0;
  long latencyReports = 0;
  long underflows = 0;
};

void render(pa_stream* stream, std::size_t bytes, void* data) {
  auto& player = *static_cast<Player*>(data);
  // The block caps one write at 4800 samples, which is 100 ms.
  std::size_t frames = std::min(bytes / sizeof(std::int16_t), player.block.size());
  for (std::size_t i = 0; i < frames; ++i, ++player.sample) {
    // The sample count runs on across callbacks, so tones keep their phase between blocks. Samples
    // 0 to 2879 sound, 2880 to 5759 are silent, and 5760 sounds again.
    const bool keyed = (player.sample / kKeyingSamples) % 2 == 0;
    const bool high = (player.sample / kHalfPeriodSamples) % 2 == 0;
    player.block[i] = keyed ? (high ? kLevel : -kLevel) : 0;
  }
  // With no free callback the library copies the data, so the block can be refilled next time.
  pa_stream_write(stream, player.block.data(), frames * sizeof(std::int16_t), nullptr, 0,
                  PA_SEEK_RELATIVE);
  pa_usec_t latency = 0;
  int negative = 0;
  // No latency is available until timing data has arrived; such calls are left out of the mean.
  if (pa_stream_get_latency(stream, &latency, &negative) == 0 && negative == 0) {
    player.latencySumUs += static_cast<double>(latency);
    player.worstLatencyUs = std::max(player.worstLatencyUs, static_cast<double>(latency));
    ++player.latencyReports;
  }
}

void wake(void* data) { pa_threaded_mainloop_signal(static_cast<Player*>(data)->loop, 0); }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  // Both sizes must be given; a target latency alone leaves both at their defaults.
  const int targetLatencyUs = argc > 3 ? std::atoi(argv[2]) : kDefaultTargetLatencyUs;
  const int requestUs = argc > 3 ? std::atoi(argv[3]) : kDefaultRequestUs;
  Player player;
  player.loop = pa_threaded_mainloop_new();
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(player.loop), "Reference");
  pa_context_set_state_callback(
      context, [](pa_context*, void* data) { wake(data); }, &player);
  // Held from before the loop starts, so no state change can slip in between the check below and
  // the wait.
  pa_threaded_mainloop_lock(player.loop);
  pa_threaded_mainloop_start(player.loop);
  pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  while (pa_context_get_state(context) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      std::fprintf(stderr, "reference: no server\n");
      return 1;
    }
    // Releases the lock while waiting and holds it again on return.
    pa_threaded_mainloop_wait(player.loop);
  }
  const pa_sample_spec format{PA_SAMPLE_S16LE, kRateHz, 1};
  player.stream = pa_stream_new(context, "Reference", &format, nullptr);
  pa_buffer_attr attr{};
  // The largest unsigned value asks the server for its own default.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // At 48000 Hz with two bytes a sample, 20000 us comes to 1920 bytes.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetLatencyUs, &format));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(requestUs, &format));
  attr.fragsize = static_cast<std::uint32_t>(-1);
  pa_stream_set_write_callback(player.stream, render, &player);
  pa_stream_set_underflow_callback(
      player.stream, [](pa_stream*, void* data) { ++static_cast<Player*>(data)->underflows; },
      &player);
  // The latency flag makes tlength cover the sink's share too; the timing flags keep local
  // estimates fresh, so render can ask for latency without waiting on the server.
  pa_stream_connect_playback(
      player.stream, nullptr, &attr,
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                     PA_STREAM_AUTO_TIMING_UPDATE),
      nullptr, nullptr);
  pa_threaded_mainloop_unlock(player.loop);

  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));

  pa_threaded_mainloop_lock(player.loop);
  // The server may grant other sizes than those asked for, so the granted ones are printed.
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(player.stream);
  // A mean of -1.0 stands for no reports and avoids dividing by zero.
  std::printf(
      "reference: tlength %u minreq %u bytes, latency mean %.1f ms worst %.1f ms over %ld "
      "reports, underruns %ld\n",
      granted != nullptr ? granted->tlength : 0, granted != nullptr ? granted->minreq : 0,
      player.latencyReports > 0 ? player.latencySumUs / player.latencyReports / 1000 : -1.0,
      player.worstLatencyUs / 1000, player.latencyReports, player.underflows);
  pa_stream_disconnect(player.stream);
  pa_stream_unref(player.stream);
  pa_context_disconnect(context);
  pa_context_unref(context);
  // Stopping waits for the loop thread to finish, and that thread may need this lock, so it must
  // be released first.
  pa_threaded_mainloop_unlock(player.loop);
  pa_threaded_mainloop_stop(player.loop);
  pa_threaded_mainloop_free(player.loop);
  return 0;
}
