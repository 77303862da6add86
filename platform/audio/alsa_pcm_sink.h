// ALSA's `default` PCM as a PcmSink: non-blocking, paced by poll() with a timeout, so a
// frozen sound server cannot hang the audio thread. Audio thread only.
#pragma once

#include <poll.h>

#include <array>

#include "platform/audio/pcm_sink.h"

struct _snd_pcm;

namespace keyclack {

class AlsaPcmSink final : public PcmSink {
 public:
  AlsaPcmSink() = default;
  ~AlsaPcmSink() override;
  AlsaPcmSink(const AlsaPcmSink&) = delete;
  AlsaPcmSink& operator=(const AlsaPcmSink&) = delete;

  bool open(const PcmFormat& wanted, PcmFormat& got) override;
  void close() override;
  SinkStatus waitForRoom(int timeoutMs, std::uint32_t& frames) override;
  SinkStatus write(std::span<const std::int16_t> frames) override;
  std::int64_t delayFrames() override;

 private:
  SinkStatus recoverFrom(long error);

  _snd_pcm* pcm_ = nullptr;
  std::uint32_t periodFrames_ = 0;
  std::array<pollfd, 8> fds_{};
  int fdCount_ = 0;
};

}  // namespace keyclack
