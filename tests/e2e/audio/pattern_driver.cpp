// Plays the tone patterns given as arguments, one playPattern each and back to back as
// the trainer plays them (an argument stop-after-ms:N stops the output N ms after the call
// before it returned), through the real audio speaker (KEYCLACK_AUDIO chooses its back
// end as for the trainer). Prints the monotonic clock (ns) around each call and when the
// output has stopped, for the tests to compare, then the speaker's counters and the CPU
// time the process used.
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "platform/audio/audio_speaker.h"
#include "platform/posix/monotonic_clock.h"
#include "sound/tone_output.h"
#include "sound/tone_player.h"

int main(int argc, char** argv) {
  using namespace keyclack;
  try {
    auto speaker = openSpeaker(audioBackEndNamed(std::getenv(kAudioBackEndVariable)));
    ToneOutput output(*speaker, *speaker);
    output.initToneOutput();
    output.stopOutput();
    TonePlayer player(output);
    player.resetToneSettings();
    std::printf("ready %lld\n", static_cast<long long>(monotonicNs()));
    constexpr std::string_view kStopAfter = "stop-after-ms:";
    for (int i = 1; i < argc; ++i) {
      const std::int64_t begin = monotonicNs();
      const std::string_view argument = argv[i];
      if (argument.starts_with(kStopAfter)) {
        // Stops the output this long after the call before returned, as termination does.
        const long ms = std::atol(argv[i] + kStopAfter.size());
        const timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
        nanosleep(&pause, nullptr);
        output.stopOutput();
        continue;
      }
      player.playPattern(argv[i]);
      const std::int64_t end = monotonicNs();
      std::printf("pattern %d %lld %lld\n", i, static_cast<long long>(begin),
                  static_cast<long long>(end));
    }
    output.waitUntilStopped();
    std::printf("stopped %lld\n", static_cast<long long>(monotonicNs()));
    const auto counters = speaker->counters();
    const double meanAheadFrames = counters.aheadReports == 0
                                       ? -1.0
                                       : static_cast<double>(counters.aheadFrameSum) /
                                             static_cast<double>(counters.aheadReports);
    std::printf(
        "counters steps %llu opens %llu failures %llu underruns %llu joins %llu rate %u "
        "max_ahead_frames %lld mean_ahead_frames %.1f device %s\n",
        static_cast<unsigned long long>(counters.steps),
        static_cast<unsigned long long>(counters.deviceOpens),
        static_cast<unsigned long long>(counters.deviceFailures),
        static_cast<unsigned long long>(counters.underruns),
        static_cast<unsigned long long>(counters.joins), counters.rateHz,
        static_cast<long long>(counters.maxAheadFrames), meanAheadFrames,
        counters.device != nullptr ? counters.device : "none");
    output.shutdownToneOutput();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
      return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
    };
    std::printf("cpu_ms %lld\n", ms(usage.ru_utime) + ms(usage.ru_stime));
  } catch (const ProgramStop& stop) {
    std::printf("stop %d code %d\n", static_cast<int>(stop.kind()), static_cast<int>(stop.code()));
    return 1;
  }
  return 0;
}
