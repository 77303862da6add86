/*
 * Passes the calls of one sink on to whichever device of a list last opened. open() walks the list
 * and keeps a plain pointer into it, which the other calls go through until close() clears it;
 * without one they answer Failed, -1 or null.
 */
#include "platform/audio/device_chain.h"

namespace keyclack {

DeviceChain::DeviceChain(std::vector<std::unique_ptr<PcmSink>> devices)
    : devices_(std::move(devices)) {}

// The answer is that of the last device tried, or Refused for an empty list.
OpenResult DeviceChain::open(const PcmFormat& wanted, PcmFormat& got) {
  close();
  OpenResult result = OpenResult::Refused;
  for (const auto& device : devices_) {
    result = device->open(wanted, got);
    if (result == OpenResult::Opened) {
      open_ = device.get();
      break;
    }
    if (result == OpenResult::NoAnswer) break;
  }
  return result;
}

void DeviceChain::close() {
  if (open_ != nullptr) open_->close();
  open_ = nullptr;
}

SinkStatus DeviceChain::waitForRoom(int timeoutMs, std::uint32_t& frames) {
  return open_ != nullptr ? open_->waitForRoom(timeoutMs, frames) : SinkStatus::Failed;
}

SinkStatus DeviceChain::write(std::span<const std::int16_t> frames) {
  return open_ != nullptr ? open_->write(frames) : SinkStatus::Failed;
}

std::int64_t DeviceChain::delayFrames() { return open_ != nullptr ? open_->delayFrames() : -1; }

const char* DeviceChain::deviceName() const {
  return open_ != nullptr ? open_->deviceName() : nullptr;
}

}  // namespace keyclack
