// ALSA's `default` PCM as a PcmSink: non-blocking, paced by poll() with a timeout, so a
// frozen sound server cannot hang the audio thread. Opening and closing can block inside
// the server's client library for as long as the server is frozen, so a helper thread of
// the sink does both; open() waits for it only up to kOpenTimeoutMs. Every member is for
// the audio thread only.
#pragma once

#include <poll.h>

#include <array>
#include <memory>

#include "platform/audio/pcm_sink.h"

struct _snd_pcm;

namespace keyclack {

class AlsaPcmSink final : public PcmSink {
 public:
  // An open through the sound server's plugin takes a few milliseconds; the ticks of a run
  // wait for the open, so a frozen server may hold them up by this much, no more.
  static constexpr int kOpenTimeoutMs = 150;

  AlsaPcmSink();
  ~AlsaPcmSink() override;
  AlsaPcmSink(const AlsaPcmSink&) = delete;
  AlsaPcmSink& operator=(const AlsaPcmSink&) = delete;

  // NoAnswer when the helper did not finish in time, or is still stuck in an earlier open.
  OpenResult open(const PcmFormat& wanted, PcmFormat& got) override;
  void close() override;
  SinkStatus waitForRoom(int timeoutMs, std::uint32_t& frames) override;
  SinkStatus write(std::span<const std::int16_t> frames) override;
  std::int64_t delayFrames() override;
  const char* deviceName() const override { return pcm_ != nullptr ? "alsa" : nullptr; }

 private:
  struct Helper;
  SinkStatus recoverFrom(long error);

  std::shared_ptr<Helper> helper_;  // shared with the helper thread, which may outlive us

  _snd_pcm* pcm_ = nullptr;
  std::uint32_t periodFrames_ = 0;
  std::array<pollfd, 8> fds_{};
  int fdCount_ = 0;
};

}  // namespace keyclack
