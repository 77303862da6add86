#include "platform/audio/alsa_pcm_sink.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/signal_free_thread.h"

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

snd_pcm_t* openDefault(const PcmFormat& wanted, PcmFormat& got) {
  snd_lib_error_set_handler(quietAlsa);
  // ALSA reads its configuration once and keeps it, with the hooks that chose `default`
  // as they were then (Debian's pulse hook picks the server only if one was running).
  // Dropping it makes this open read it afresh, so a sound server started later is found.
  // No PCM of ours is open here: the helper closes every handle before it opens the next.
  snd_config_update_free_global();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  if (!configure(pcm, wanted, got)) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

}  // namespace

// The helper thread's mailbox. The lock is held only around these fields, never across an
// ALSA call, so the audio thread never waits on a frozen server through it.
struct AlsaPcmSink::Helper {
  std::mutex mutex;
  std::condition_variable changed;
  bool quit = false;
  bool exited = false;
  bool opening = false;
  std::uint64_t openRequest = 0;    // last open asked for
  std::uint64_t openAnswered = 0;   // last open finished in time
  std::uint64_t openAbandoned = 0;  // last open given up on; the helper closes its result
  PcmFormat wanted{};
  PcmFormat got{};
  snd_pcm_t* opened = nullptr;
  std::array<snd_pcm_t*, 8> toClose{};
  std::size_t closeCount = 0;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return quit || closeCount > 0 || openRequest != openAnswered; });
      if (closeCount > 0) {
        snd_pcm_t* pcm = toClose[--closeCount];
        lock.unlock();
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        lock.lock();
        continue;
      }
      if (quit) break;
      const std::uint64_t request = openRequest;
      const PcmFormat asked = wanted;
      opening = true;
      lock.unlock();
      PcmFormat format;
      snd_pcm_t* pcm = openDefault(asked, format);
      lock.lock();
      opening = false;
      if (request == openAbandoned) {
        if (pcm != nullptr && closeCount < toClose.size()) toClose[closeCount++] = pcm;
        openAnswered = request;
        continue;
      }
      opened = pcm;
      got = format;
      openAnswered = request;
      changed.notify_all();
    }
    exited = true;
    changed.notify_all();
  }
};

AlsaPcmSink::AlsaPcmSink() : helper_(std::make_shared<Helper>()) {
  startSignalFreeThread("keyclack-alsa", [helper = helper_] { helper->run(); }).detach();
}

AlsaPcmSink::~AlsaPcmSink() {
  close();
  std::unique_lock lock(helper_->mutex);
  helper_->quit = true;
  helper_->changed.notify_all();
  // A helper stuck on a frozen server is left to finish on its own; it owns its mailbox.
  helper_->changed.wait_for(lock, std::chrono::milliseconds(kOpenTimeoutMs),
                            [&] { return helper_->exited; });
}

OpenResult AlsaPcmSink::open(const PcmFormat& wanted, PcmFormat& got) {
  close();
  snd_pcm_t* pcm = nullptr;
  {
    std::unique_lock lock(helper_->mutex);
    if (helper_->opening) return OpenResult::NoAnswer;  // an earlier open is still stuck
    const std::uint64_t request = ++helper_->openRequest;
    helper_->wanted = wanted;
    helper_->changed.notify_all();
    const bool answered =
        helper_->changed.wait_for(lock, std::chrono::milliseconds(kOpenTimeoutMs),
                                  [&] { return helper_->openAnswered == request; });
    if (!answered) {
      helper_->openAbandoned = request;
      return OpenResult::NoAnswer;
    }
    pcm = helper_->opened;
    helper_->opened = nullptr;
    got = helper_->got;
  }
  if (pcm == nullptr) return OpenResult::Refused;
  pcm_ = pcm;
  const int count = snd_pcm_poll_descriptors_count(pcm_);
  if (count <= 0 || count > static_cast<int>(fds_.size()) ||
      snd_pcm_poll_descriptors(pcm_, fds_.data(), count) != count) {
    close();
    return OpenResult::Refused;
  }
  fdCount_ = count;
  periodFrames_ = got.periodFrames;
  return OpenResult::Opened;
}

void AlsaPcmSink::close() {
  if (pcm_ == nullptr) return;
  {
    std::lock_guard lock(helper_->mutex);
    // With the mailbox full the handle is let go unclosed rather than waited for.
    if (helper_->closeCount < helper_->toClose.size()) {
      helper_->toClose[helper_->closeCount++] = pcm_;
      helper_->changed.notify_all();
    }
  }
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
