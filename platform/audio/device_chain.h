// Several sound devices behind one PcmSink: each opening takes the first that opens, in
// order, and every other call goes to the one that did. Every member is for the audio
// thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/audio/pcm_sink.h"

namespace keyclack {

class DeviceChain final : public PcmSink {
 public:
  // Tried in the order given; none may be null.
  explicit DeviceChain(std::vector<std::unique_ptr<PcmSink>> devices);

  // A device that is there but does not answer ends the opening: the ones after it would
  // most likely wait on the same sound server (ALSA's default device reaches it through
  // its plugin), and each would stall the ticks for its own time limit.
  OpenResult open(const PcmFormat& wanted, PcmFormat& got) override;
  void close() override;
  SinkStatus waitForRoom(int timeoutMs, std::uint32_t& frames) override;
  SinkStatus write(std::span<const std::int16_t> frames) override;
  std::int64_t delayFrames() override;
  const char* deviceName() const override;

 private:
  std::vector<std::unique_ptr<PcmSink>> devices_;
  PcmSink* open_ = nullptr;
};

}  // namespace keyclack
