// The speaker below ToneOutput: a square-wave tone generator that is told ahead what it will
// sound, and the clock its ticks fall on.
// Realisations: platform/audio (a sound device, or the monotonic clock where none plays),
// platform/web (an AudioWorklet) and the virtual speaker of the tests.
#pragma once

#include <cstdint>
#include <span>

namespace keyclack {

// The PC interval timer's input clock; a tone is this divided by a 16-bit divisor.
constexpr std::uint32_t kTimerClockHz = 1193182;
// One fast tick is this many timer counts (2048 / 1193182 s, about 1.7164 ms).
constexpr std::uint32_t kTickTimerCounts = 2048;
// Divisor that ToneOutput uses for silence (about 66.3 kHz, above hearing).
constexpr std::uint16_t kSilenceDivisor = 18;

// Ticks firstTick to lastTick of a run, both included, during which the generator holds one
// divisor.
struct ToneSegment {
  std::uint64_t firstTick = 0;
  std::uint64_t lastTick = 0;
  std::uint16_t divisor = kSilenceDivisor;
  bool operator==(const ToneSegment&) const = default;
};

// A run is what one start of the output plays. Its ticks count from 0, the first tick after
// the start, and its segments follow one another without a gap from tick 0 on. Where they end,
// the speaker goes off by itself and the run is over: a run is never longer than what it was
// told, so a device that writes ahead needs to know no more than this.
//
// Every operation is for the trainer thread only; none blocks, waits for the device or calls
// back. Data flows one way, down to the device.
class SpeakerDevice {
 public:
  virtual ~SpeakerDevice() = default;

  // Ends any run still on, as speakerOff does, and begins one with the segments known so far
  // (the first at tick 0; none: the run ends on its tick 0). Tick 0 is the next tick of the
  // device's time line.
  virtual void speakerOn(std::span<const ToneSegment> schedule) = 0;
  // The run ends now: the speaker goes off, and nothing written ahead sounds any more.
  virtual void speakerOff() = 0;
  // The run's next segment, which begins on the tick after the last one's. False when the run
  // had already ended there, the device having reached the end of what it was told with
  // nothing after it; nothing changes then. Any run ends this way; a device that writes ahead
  // may end it up to its margin of safety before that tick falls on the time line.
  virtual bool extendRun(const ToneSegment& segment) = 0;

  // Termination: release the device for good. Called once, after the output stopped.
  virtual void shutdown() {}
};

}  // namespace keyclack
