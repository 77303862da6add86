// A playback stream on the sound server's native protocol (PulseAudio, or PipeWire through
// pipewire-pulse) as a PcmSink. libpulse's asynchronous API runs on a plain main loop that
// only the audio thread drives, inside open and waitForRoom: the thread sleeps in that
// loop's poll until the server asks for data, so the server's requests are its only
// wake-ups while sounding. Nothing here blocks on the server beyond the time limits given,
// so a frozen server stalls nothing for longer than that. Every member is for the audio
// thread only.
#pragma once

#include <cstdint>

#include "platform/audio/pcm_sink.h"

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace keyclack {

class PulsePcmSink final : public PcmSink {
 public:
  // Connecting and setting up the stream together; a local server needs about a
  // millisecond. The ticks of a run wait for the open (and then catch up on their time
  // line), so this is as long as a frozen server can hold them up.
  static constexpr int kOpenTimeoutMs = 150;
  // How much the server asks for at a time, and the whole latency to aim at. The request
  // cadence is the stream's wake-up rate; what is left when it asks is the margin against
  // an underrun. The server makes the buffer at least twice a request (and a little), so
  // the latency reported just after a write, the largest, stays under 20 ms.
  static constexpr int kRequestUs = 9500;
  static constexpr int kTargetLatencyUs = 19000;

  PulsePcmSink() = default;
  ~PulsePcmSink() override;
  PulsePcmSink(const PulsePcmSink&) = delete;
  PulsePcmSink& operator=(const PulsePcmSink&) = delete;

  // Takes only the rate from `wanted`; the buffer follows kTargetLatencyUs and kRequestUs.
  // got.periodFrames is the server's request size, got.bufferFrames its target buffer.
  OpenResult open(const PcmFormat& wanted, PcmFormat& got) override;
  void close() override;
  // Ready as soon as the server has asked for any data not yet written.
  SinkStatus waitForRoom(int timeoutMs, std::uint32_t& frames) override;
  SinkStatus write(std::span<const std::int16_t> frames) override;
  // The stream's own latency report: what is buffered in the server plus the sink's delay.
  std::int64_t delayFrames() override;
  const char* deviceName() const override { return stream_ != nullptr ? "pulse" : nullptr; }

 private:
  enum class Progress : std::uint8_t { Waiting, Done, Failed };
  // Runs the main loop until `done` answers Done or Failed, or until the deadline.
  template <typename Check>
  Progress runUntil(std::int64_t deadlineNs, Check done);
  bool iterate(std::int64_t deadlineNs);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::uint32_t rateHz_ = 0;
  // Set from the stream's callbacks, which run inside the main loop's dispatch. A failed
  // connection fails its streams, so the stream's state alone tells.
  bool underflow_ = false;
  bool failed_ = false;
};

}  // namespace keyclack
