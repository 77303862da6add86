#include "platform/audio/alsa_pcm_sink.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <cerrno>

namespace keyclack {
namespace {

// ALSA writes its own complaints to stderr, which is the user's terminal.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool configure(snd_pcm_t* pcm, const PcmFormat& wanted, PcmFormat& got) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
  if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0) return false;
  if (snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0) return false;
  unsigned rate = wanted.rateHz;
  if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 || rate == 0) return false;
  snd_pcm_uframes_t buffer =
      wanted.bufferFrames * static_cast<snd_pcm_uframes_t>(rate) / wanted.rateHz;
  snd_pcm_uframes_t period =
      wanted.periodFrames * static_cast<snd_pcm_uframes_t>(rate) / wanted.rateHz;
  if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0) return false;
  if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) < 0) return false;
  if (snd_pcm_hw_params(pcm, hw) < 0) return false;
  if (snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0) return false;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
  // Start once the buffer is full, and wake when a period fits again.
  if (snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer - buffer % period) < 0) return false;
  if (snd_pcm_sw_params_set_avail_min(pcm, sw, period) < 0) return false;
  if (snd_pcm_sw_params(pcm, sw) < 0) return false;
  if (snd_pcm_prepare(pcm) < 0) return false;

  got.rateHz = rate;
  got.periodFrames = static_cast<std::uint32_t>(period);
  got.bufferFrames = static_cast<std::uint32_t>(buffer);
  return true;
}

}  // namespace

AlsaPcmSink::~AlsaPcmSink() { close(); }

bool AlsaPcmSink::open(const PcmFormat& wanted, PcmFormat& got) {
  close();
  snd_lib_error_set_handler(quietAlsa);
  if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    pcm_ = nullptr;
    return false;
  }
  const int count = snd_pcm_poll_descriptors_count(pcm_);
  if (!configure(pcm_, wanted, got) || count <= 0 || count > static_cast<int>(fds_.size()) ||
      snd_pcm_poll_descriptors(pcm_, fds_.data(), count) != count) {
    close();
    return false;
  }
  fdCount_ = count;
  periodFrames_ = got.periodFrames;
  return true;
}

void AlsaPcmSink::close() {
  if (pcm_ == nullptr) return;
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
  fdCount_ = 0;
}

SinkStatus AlsaPcmSink::recoverFrom(long error) {
  if (error == -EAGAIN || error == -EINTR) return SinkStatus::Ready;
  const bool underrun = error == -EPIPE;
  if (snd_pcm_recover(pcm_, static_cast<int>(error), 1) < 0) return SinkStatus::Failed;
  return underrun ? SinkStatus::Underrun : SinkStatus::Ready;
}

SinkStatus AlsaPcmSink::waitForRoom(int timeoutMs, std::uint32_t& frames) {
  if (pcm_ == nullptr) return SinkStatus::Failed;
  const std::int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
      const SinkStatus status = recoverFrom(avail);
      if (status != SinkStatus::Ready) return status;
    } else if (static_cast<std::uint32_t>(avail) >= periodFrames_) {
      frames = static_cast<std::uint32_t>(avail);
      return SinkStatus::Ready;
    }
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) return SinkStatus::TimedOut;
    const int ready = ::poll(fds_.data(), fdCount_, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return SinkStatus::Failed;
    if (ready == 0) return SinkStatus::TimedOut;
    if (ready > 0) {
      unsigned short revents = 0;
      if (snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), fdCount_, &revents) < 0) {
        return SinkStatus::Failed;
      }
      if ((revents & (POLLERR | POLLNVAL)) != 0) {
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state == SND_PCM_STATE_XRUN) {
          const SinkStatus status = recoverFrom(-EPIPE);
          if (status != SinkStatus::Ready) return status;
        } else if (state == SND_PCM_STATE_SUSPENDED) {
          const SinkStatus status = recoverFrom(-ESTRPIPE);
          if (status != SinkStatus::Ready) return status;
        } else if (state == SND_PCM_STATE_DISCONNECTED || (revents & POLLNVAL) != 0) {
          return SinkStatus::Failed;
        }
      }
    }
  }
}

SinkStatus AlsaPcmSink::write(std::span<const std::int16_t> frames) {
  if (pcm_ == nullptr) return SinkStatus::Failed;
  std::size_t done = 0;
  int retries = 0;
  while (done < frames.size()) {
    const snd_pcm_sframes_t wrote =
        snd_pcm_writei(pcm_, frames.data() + done, frames.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    // A handful of retries only: room was promised, so a device that keeps refusing is dead.
    if (++retries > 4) return SinkStatus::Failed;
    const SinkStatus status = wrote == 0 ? SinkStatus::Ready : recoverFrom(wrote);
    if (status != SinkStatus::Ready) return status;
  }
  return SinkStatus::Ready;
}

std::int64_t AlsaPcmSink::delayFrames() {
  if (pcm_ == nullptr) return -1;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_, &delay) < 0) return -1;
  return delay;
}

}  // namespace keyclack
