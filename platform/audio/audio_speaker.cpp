#include "platform/audio/audio_speaker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/audio/alsa_pcm_sink.h"

namespace keyclack {

std::int64_t AudioSpeaker::SystemClock::nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

AudioSpeaker::AudioSpeaker(std::unique_ptr<PcmSink> sink)
    : sink_(std::move(sink)), engine_(sink_.get(), clock_) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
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
  pollfd wakeup{wakeFd_, POLLIN, 0};
  while (!quit_.load()) {
    const EngineWait wait = engine_.step();
    if (wait == EngineWait::Nothing) continue;
    const int timeoutMs = wait == EngineWait::BriefSleep ? SpeakerEngine::kSilentBatchMs
                          : wait == EngineWait::Hold     ? SpeakerEngine::kHoldMs
                                                         : -1;
    if (::poll(&wakeup, 1, timeoutMs) > 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    }
  }
}

std::unique_ptr<AudioSpeaker> openSpeaker() {
  return std::make_unique<AudioSpeaker>(std::make_unique<AlsaPcmSink>());
}

std::unique_ptr<AudioSpeaker> openSilentSpeaker() {
  return std::make_unique<AudioSpeaker>(nullptr);
}

}  // namespace keyclack
