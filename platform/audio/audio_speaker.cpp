#include "platform/audio/audio_speaker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/alsa_pcm_sink.h"
#include "platform/audio/device_chain.h"
#include "platform/audio/pulse_pcm_sink.h"
#include "platform/audio/signal_free_thread.h"

namespace keyclack {

std::int64_t AudioSpeaker::SystemClock::nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

AudioSpeaker::AudioSpeaker(std::unique_ptr<PcmSink> sink)
    : sink_(std::move(sink)), engine_(sink_.get(), clock_) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = startSignalFreeThread("keyclack-audio", [this] { run(); });
}

AudioSpeaker::~AudioSpeaker() { shutdown(); }

void AudioSpeaker::startFastTicks(ToneTickHandler& handler) {
  engine_.startFastTicks(handler);
  wake();
}

void AudioSpeaker::stopFastTicks() { engine_.stopFastTicks(); }
void AudioSpeaker::speakerOn() { engine_.speakerOn(); }
void AudioSpeaker::speakerOff() { engine_.speakerOff(); }
void AudioSpeaker::setToneDivisor(std::uint16_t divisor) { engine_.setToneDivisor(divisor); }

void AudioSpeaker::shutdown() {
  if (!thread_.joinable()) return;
  engine_.stopFastTicks();
  quit_.store(true);
  wake();
  thread_.join();
  engine_.closeDevice();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

void AudioSpeaker::wake() {
  // Non-blocking: the counter cannot come near overflowing.
  const std::uint64_t one = 1;
  if (wakeFd_ < 0) return;
  [[maybe_unused]] const ssize_t wrote = ::write(wakeFd_, &one, sizeof one);
}

void AudioSpeaker::run() {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  pollfd wakeup{wakeFd_, POLLIN, 0};
  while (!quit_.load()) {
    const EngineWait wait = engine_.step();
    if (wait == EngineWait::Nothing) continue;
    timespec timeout{};
    timespec* bound = &timeout;
    if (wait == EngineWait::UntilDue) {
      const std::int64_t leftNs = std::max<std::int64_t>(0, engine_.wakeAtNs() - clock_.nowNs());
      timeout.tv_sec = static_cast<time_t>(leftNs / kNsPerSecond);
      timeout.tv_nsec = static_cast<long>(leftNs % kNsPerSecond);
    } else if (wait == EngineWait::Hold) {
      timeout.tv_nsec = SpeakerEngine::kHoldMs * 1'000'000L;
    } else {
      bound = nullptr;
    }
    if (::ppoll(&wakeup, 1, bound, nullptr) > 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    }
  }
}

AudioBackEnd audioBackEndNamed(const char* value) {
  if (value == nullptr) return AudioBackEnd::Automatic;
  if (std::strcmp(value, "pulse") == 0) return AudioBackEnd::Pulse;
  if (std::strcmp(value, "alsa") == 0) return AudioBackEnd::Alsa;
  if (std::strcmp(value, "none") == 0) return AudioBackEnd::None;
  return AudioBackEnd::Automatic;
}

std::unique_ptr<AudioSpeaker> openSpeaker(AudioBackEnd backEnd) {
  std::vector<std::unique_ptr<PcmSink>> devices;
  if (backEnd == AudioBackEnd::Automatic || backEnd == AudioBackEnd::Pulse) {
    devices.push_back(std::make_unique<PulsePcmSink>());
  }
  if (backEnd == AudioBackEnd::Automatic || backEnd == AudioBackEnd::Alsa) {
    devices.push_back(std::make_unique<AlsaPcmSink>());
  }
  if (devices.empty()) return openSilentSpeaker();
  return std::make_unique<AudioSpeaker>(std::make_unique<DeviceChain>(std::move(devices)));
}

std::unique_ptr<AudioSpeaker> openSilentSpeaker() {
  return std::make_unique<AudioSpeaker>(nullptr);
}

}  // namespace keyclack
