// The few things the speaker needs from a sound device, so that its render and tick loop
// runs against a fake in tests. Every member is for the audio thread only.
#pragma once

#include <cstdint>
#include <span>

namespace keyclack {

struct PcmFormat {
  std::uint32_t rateHz = 48000;
  std::uint32_t periodFrames = 120;
  std::uint32_t bufferFrames = 480;
};

enum class OpenResult : std::uint8_t {
  Opened,
  Refused,   // no such device or server, or it turned the stream down
  NoAnswer,  // it is there but did not answer within the open's time limit
};

enum class SinkStatus : std::uint8_t {
  Ready,     // the call did what it was asked
  Underrun,  // the device ran dry and was recovered; the stream goes on
  TimedOut,  // no room came within the timeout
  Failed,    // the device is unusable
};

class PcmSink {
 public:
  virtual ~PcmSink() = default;
  // Mono signed 16-bit, asking for `wanted`. Once Opened, `got` holds what the device
  // accepted. Blocks for at most the sink's own open time limit.
  virtual OpenResult open(const PcmFormat& wanted, PcmFormat& got) = 0;
  virtual void close() = 0;
  // Blocks for at most timeoutMs until at least one period fits; `frames` is then how many fit.
  virtual SinkStatus waitForRoom(int timeoutMs, std::uint32_t& frames) = 0;
  // Never blocks: called only with frames that waitForRoom said fit.
  virtual SinkStatus write(std::span<const std::int16_t> frames) = 0;
  // Frames written but not yet heard, or -1 when the device cannot tell.
  virtual std::int64_t delayFrames() = 0;
  // What the figures call the device now open ("pulse", "alsa"); nullptr when none is.
  virtual const char* deviceName() const = 0;
};

// Monotonic nanoseconds; the silent speaker's pacing. Any thread.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::int64_t nowNs() = 0;
};

}  // namespace keyclack
