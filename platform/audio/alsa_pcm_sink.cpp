#include "platform/audio/alsa_pcm_sink.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/audio/signal_free_thread.h"
#include "platform/audio/wake_wait.h"
#include "platform/posix/loaded_library.h"
#include "platform/posix/monotonic_clock.h"

namespace keyclack {
namespace {

// Loaded at the first opening: the trainer on the sound server's stream, or silent, never
// carries the library. Loaded once, never unloaded.
struct AlsaLibrary {
  bool loaded = false;
  decltype(&snd_lib_error_set_handler) errorSetHandler = nullptr;
  decltype(&snd_config_update_free_global) configUpdateFreeGlobal = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_pcm_hw_params_malloc) hwMalloc = nullptr;
  decltype(&snd_pcm_hw_params_free) hwFree = nullptr;
  decltype(&snd_pcm_hw_params_any) hwAny = nullptr;
  decltype(&snd_pcm_hw_params_set_access) hwSetAccess = nullptr;
  decltype(&snd_pcm_hw_params_set_format) hwSetFormat = nullptr;
  decltype(&snd_pcm_hw_params_set_channels) hwSetChannels = nullptr;
  decltype(&snd_pcm_hw_params_set_rate_near) hwSetRateNear = nullptr;
  decltype(&snd_pcm_hw_params_set_buffer_size_near) hwSetBufferSizeNear = nullptr;
  decltype(&snd_pcm_hw_params_set_period_size_near) hwSetPeriodSizeNear = nullptr;
  decltype(&snd_pcm_hw_params) hwParams = nullptr;
  decltype(&snd_pcm_get_params) getParams = nullptr;
  decltype(&snd_pcm_sw_params_malloc) swMalloc = nullptr;
  decltype(&snd_pcm_sw_params_free) swFree = nullptr;
  decltype(&snd_pcm_sw_params_current) swCurrent = nullptr;
  decltype(&snd_pcm_sw_params_set_start_threshold) swSetStartThreshold = nullptr;
  decltype(&snd_pcm_sw_params_set_avail_min) swSetAvailMin = nullptr;
  decltype(&snd_pcm_sw_params) swParams = nullptr;
  decltype(&snd_pcm_prepare) prepare = nullptr;
  decltype(&snd_pcm_drop) drop = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_avail_delay) availDelay = nullptr;
  decltype(&snd_pcm_avail_update) availUpdate = nullptr;
  decltype(&snd_pcm_rewindable) rewindable = nullptr;
  decltype(&snd_pcm_rewind) rewind = nullptr;
  decltype(&snd_pcm_state) state = nullptr;
  decltype(&snd_pcm_type) type = nullptr;
  decltype(&snd_pcm_poll_descriptors_count) pollCount = nullptr;
  decltype(&snd_pcm_poll_descriptors) pollDescriptors = nullptr;
};

// Any thread; the first call loads, and blocks for as long as that takes.
const AlsaLibrary& alsa() {
  static const AlsaLibrary library = [] {
    AlsaLibrary l;
    LoadedLibrary lib("libasound.so.2");
    lib.bind(l.errorSetHandler, "snd_lib_error_set_handler");
    lib.bind(l.configUpdateFreeGlobal, "snd_config_update_free_global");
    lib.bind(l.open, "snd_pcm_open");
    lib.bind(l.close, "snd_pcm_close");
    lib.bind(l.hwMalloc, "snd_pcm_hw_params_malloc");
    lib.bind(l.hwFree, "snd_pcm_hw_params_free");
    lib.bind(l.hwAny, "snd_pcm_hw_params_any");
    lib.bind(l.hwSetAccess, "snd_pcm_hw_params_set_access");
    lib.bind(l.hwSetFormat, "snd_pcm_hw_params_set_format");
    lib.bind(l.hwSetChannels, "snd_pcm_hw_params_set_channels");
    lib.bind(l.hwSetRateNear, "snd_pcm_hw_params_set_rate_near");
    lib.bind(l.hwSetBufferSizeNear, "snd_pcm_hw_params_set_buffer_size_near");
    lib.bind(l.hwSetPeriodSizeNear, "snd_pcm_hw_params_set_period_size_near");
    lib.bind(l.hwParams, "snd_pcm_hw_params");
    lib.bind(l.getParams, "snd_pcm_get_params");
    lib.bind(l.swMalloc, "snd_pcm_sw_params_malloc");
    lib.bind(l.swFree, "snd_pcm_sw_params_free");
    lib.bind(l.swCurrent, "snd_pcm_sw_params_current");
    lib.bind(l.swSetStartThreshold, "snd_pcm_sw_params_set_start_threshold");
    lib.bind(l.swSetAvailMin, "snd_pcm_sw_params_set_avail_min");
    lib.bind(l.swParams, "snd_pcm_sw_params");
    lib.bind(l.prepare, "snd_pcm_prepare");
    lib.bind(l.drop, "snd_pcm_drop");
    lib.bind(l.writei, "snd_pcm_writei");
    lib.bind(l.recover, "snd_pcm_recover");
    lib.bind(l.availDelay, "snd_pcm_avail_delay");
    lib.bind(l.availUpdate, "snd_pcm_avail_update");
    lib.bind(l.rewindable, "snd_pcm_rewindable");
    lib.bind(l.rewind, "snd_pcm_rewind");
    lib.bind(l.state, "snd_pcm_state");
    lib.bind(l.type, "snd_pcm_type");
    lib.bind(l.pollCount, "snd_pcm_poll_descriptors_count");
    lib.bind(l.pollDescriptors, "snd_pcm_poll_descriptors");
    l.loaded = lib.complete();
    return l;
  }();
  return library;
}

// ALSA writes its own complaints to stderr, which is the user's terminal.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// A device that refuses frames it said it had room for, this many times over, is dead.
constexpr int kMostRetries = 4;

struct Opened {
  snd_pcm_t* pcm = nullptr;
  std::uint32_t rateHz = 0;
  std::uint32_t periodFrames = 0;
  std::uint32_t bufferFrames = 0;
  bool rewinds = false;
};

bool configure(snd_pcm_t* pcm, std::uint32_t wantedRateHz, Opened& got) {
  const AlsaLibrary& a = alsa();
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  if (a.hwMalloc(&hw) < 0) return false;
  bool ok = false;
  unsigned rate = wantedRateHz;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  if (a.hwAny(pcm, hw) >= 0 && a.hwSetAccess(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
      a.hwSetFormat(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 && a.hwSetChannels(pcm, hw, 1) >= 0 &&
      a.hwSetRateNear(pcm, hw, &rate, nullptr) >= 0 && rate > 0) {
    buffer = static_cast<snd_pcm_uframes_t>(rate) * AlsaPcmSink::kBufferMs / 1000;
    period = static_cast<snd_pcm_uframes_t>(rate) * AlsaPcmSink::kPeriodUs / 1'000'000;
    ok = a.hwSetBufferSizeNear(pcm, hw, &buffer) >= 0 &&
         a.hwSetPeriodSizeNear(pcm, hw, &period, nullptr) >= 0 && a.hwParams(pcm, hw) >= 0 &&
         a.getParams(pcm, &buffer, &period) >= 0 && period > 0 && buffer >= 4 * period;
  }
  a.hwFree(hw);
  if (!ok || a.swMalloc(&sw) < 0) return false;
  // Start once a period is there, and wake nobody: the engine wakes itself by the schedule.
  ok = a.swCurrent(pcm, sw) >= 0 && a.swSetStartThreshold(pcm, sw, period) >= 0 &&
       a.swSetAvailMin(pcm, sw, buffer) >= 0 && a.swParams(pcm, sw) >= 0 && a.prepare(pcm) >= 0;
  a.swFree(sw);
  got.rateHz = rate;
  got.periodFrames = static_cast<std::uint32_t>(period);
  got.bufferFrames = static_cast<std::uint32_t>(buffer);
  return ok;
}

Opened openDefault(std::uint32_t rateHz) {
  const AlsaLibrary& a = alsa();
  Opened got;
  if (!a.loaded) return got;
  a.errorSetHandler(quietAlsa);
  // ALSA reads its configuration once and keeps it, with the hooks that chose `default`
  // as they were then (Debian's pulse hook picks the server only if one was running).
  // Dropping it makes this open read it afresh, so a sound server started later is found.
  // No PCM of ours is open here: the helper closes every handle before it opens the next.
  a.configUpdateFreeGlobal();
  snd_pcm_t* pcm = nullptr;
  if (a.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return got;
  if (!configure(pcm, rateHz, got)) {
    a.close(pcm);
    return {};
  }
  got.pcm = pcm;
  // A plug-in's rewind only moves ALSA's own pointer: the server's plugin has sent what was
  // written on already, and a rewrite would be played after it.
  got.rewinds = a.type(pcm) != SND_PCM_TYPE_IOPLUG;
  return got;
}

}  // namespace

// The helper thread's mailbox. The lock is held only around these fields, never across an
// ALSA call, so the audio thread never waits on a frozen server through it.
struct AlsaPcmSink::Helper {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool quit = false;
  bool exited = false;
  std::uint64_t openRequest = 0;   // last open asked for
  std::uint64_t openAnswered = 0;  // last open finished
  std::uint64_t openWanted = 0;    // the open whose result is still wanted; others are closed
  std::uint32_t rateHz = 0;
  int wakeFd = -1;
  Opened opened{};
  std::array<snd_pcm_t*, 8> toClose{};
  std::size_t closeCount = 0;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return quit || closeCount > 0 || openRequest != openAnswered; });
      if (closeCount > 0) {
        snd_pcm_t* pcm = toClose[--closeCount];
        lock.unlock();
        alsa().drop(pcm);
        alsa().close(pcm);
        lock.lock();
        continue;
      }
      if (quit) break;
      const std::uint64_t request = openRequest;
      const std::uint32_t rate = rateHz;
      lock.unlock();
      const Opened result = openDefault(rate);
      lock.lock();
      openAnswered = request;
      if (request != openWanted) {
        if (result.pcm != nullptr && closeCount < toClose.size())
          toClose[closeCount++] = result.pcm;
        continue;
      }
      opened = result;
      if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(wakeFd, &one, sizeof one);
      }
    }
    exited = true;
    changed.notify_all();
  }
};

AlsaPcmSink::AlsaPcmSink() : helper_(std::make_shared<Helper>()) {}

AlsaPcmSink::~AlsaPcmSink() {
  close();
  std::unique_lock lock(helper_->mutex);
  if (!helper_->started) return;
  helper_->quit = true;
  helper_->changed.notify_all();
  // A helper stuck on a frozen server is left to finish on its own; it owns its mailbox.
  helper_->changed.wait_for(lock, std::chrono::milliseconds(kFrozenMs),
                            [&] { return helper_->exited; });
}

void AlsaPcmSink::open(std::uint32_t rateHz, int wakeFd) {
  close();
  written_ = 0;
  underruns_ = 0;
  heard_ = 0;
  preparedAt_ = 0;
  taken_ = false;
  steady_ = false;
  knownSinceNs_ = monotonicNs();
  std::lock_guard lock(helper_->mutex);
  if (!helper_->started) {
    startSignalFreeThread("keyclack-alsa", [helper = helper_] { helper->run(); }).detach();
    helper_->started = true;
  }
  request_ = ++helper_->openRequest;
  helper_->openWanted = request_;
  helper_->rateHz = rateHz;
  helper_->wakeFd = wakeFd;
  helper_->opened = {};
  helper_->changed.notify_all();
  state_ = SinkState::Opening;
}

SinkState AlsaPcmSink::state() {
  if (state_ == SinkState::Opening) {
    std::lock_guard lock(helper_->mutex);
    if (helper_->openAnswered != request_) return state_;
    const Opened opened = helper_->opened;
    helper_->opened = {};
    if (opened.pcm == nullptr) {
      state_ = SinkState::Refused;
      return state_;
    }
    pcm_ = opened.pcm;
    periodFrames_ = opened.periodFrames;
    bufferFrames_ = opened.bufferFrames;
    rewinds_ = opened.rewinds;
    // Two periods written ahead at the least, and silence a period at a time: a tone waits
    // behind at most three.
    layout_ = {opened.rateHz, 2 * periodFrames_, opened.bufferFrames - 2 * periodFrames_,
               periodFrames_};
    heardMovedNs_ = monotonicNs();
    state_ = SinkState::Open;
  }
  if (state_ == SinkState::Open) {
    const snd_pcm_state_t pcmState = alsa().state(pcm_);
    if (pcmState == SND_PCM_STATE_DISCONNECTED) state_ = SinkState::Failed;
    // Once playing, a stream that is always written ahead never stands still for long.
    updateHeard();
    if (heard_ > 0 && monotonicNs() - heardMovedNs_ > kFrozenMs * kNsPerMs) {
      state_ = SinkState::Failed;
    }
  }
  return state_;
}

void AlsaPcmSink::close() {
  {
    std::lock_guard lock(helper_->mutex);
    helper_->openWanted = 0;  // an open still under way is closed when it finishes
    // With the mailbox full the handle is let go unclosed rather than waited for.
    if (pcm_ != nullptr && helper_->closeCount < helper_->toClose.size()) {
      helper_->toClose[helper_->closeCount++] = pcm_;
      helper_->changed.notify_all();
    }
  }
  pcm_ = nullptr;
  state_ = SinkState::Closed;
}

bool AlsaPcmSink::recover(long error) {
  if (error == -EAGAIN || error == -EINTR) return true;
  if (error == -EPIPE) ++underruns_;
  if (alsa().recover(pcm_, static_cast<int>(error), 1) < 0) return false;
  prepared();
  return true;
}

void AlsaPcmSink::prepared() {
  preparedAt_ = written_;
  taken_ = false;
}

bool AlsaPcmSink::updateHeard() {
  snd_pcm_sframes_t room = 0;
  snd_pcm_sframes_t delay = 0;
  const int got = alsa().availDelay(pcm_, &room, &delay);
  if (got < 0 && !recover(got)) return false;
  // ALSA's hardware pointer: what the device has taken of what was written since it was
  // prepared.
  if (got >= 0 &&
      written_ - preparedAt_ + static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(0, room)) >
          bufferFrames_) {
    taken_ = true;
  }
  const auto waiting = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(0, delay));
  const std::uint64_t heard = written_ > waiting ? written_ - waiting : 0;
  waiting_ = waiting;
  if (heard > heard_) {
    heard_ = heard;
    heardMovedNs_ = monotonicNs();
  }
  return true;
}

bool AlsaPcmSink::position(SinkPosition& out) {
  if (state_ != SinkState::Open || !updateHeard()) return false;
  out.heardFrames = heard_;
  out.atNs = monotonicNs();
  // One that says it has played all it was given has run dry, or says so of what it holds
  // for a frozen server: either way it stands still there.
  out.moving = alsa().state(pcm_) == SND_PCM_STATE_RUNNING && waiting_ > 0;
  const std::int64_t startNs =
      out.atNs - static_cast<std::int64_t>(heard_ * 1'000'000'000 / layout_.rateHz);
  // Until the device has taken something of the stream, what it says is not what it plays:
  // through the server's plugin the delay runs on from a read index of nothing, as much as a
  // block of the server's ahead of the sound. From the server's first take on it is right, or
  // stands still until it is. One that stands still later says so truly, and stays settled.
  if (!taken_) {
    steady_ = false;
    knownSinceNs_ = out.atNs;
  } else if (out.moving && (!steady_ || std::llabs(startNs - startNs_) > kSteadyUs * 1000)) {
    steady_ = true;
    startNs_ = startNs;
    steadySinceNs_ = out.atNs;
  }
  // One whose delay moves in steps (PipeWire's quantum) is taken as it is after a while.
  out.settled = taken_ && ((steady_ && out.atNs - steadySinceNs_ >= kSettleMs * kNsPerMs) ||
                           out.atNs - knownSinceNs_ >= kMostSettleMs * kNsPerMs);
  return true;
}

std::uint64_t AlsaPcmSink::rewritableFrom() {
  if (state_ != SinkState::Open || !rewinds_) return written_;
  // A period short of what the device says it could give back, which it may be reading now.
  const snd_pcm_sframes_t back = alsa().rewindable(pcm_);
  const auto frames = static_cast<std::uint64_t>(
      std::max<snd_pcm_sframes_t>(0, back - static_cast<snd_pcm_sframes_t>(periodFrames_)));
  return written_ - std::min(written_, frames);
}

std::uint64_t AlsaPcmSink::roomFrames() {
  if (state_ != SinkState::Open) return 0;
  snd_pcm_sframes_t room = alsa().availUpdate(pcm_);
  if (room < 0) {
    if (!recover(room)) return 0;
    room = alsa().availUpdate(pcm_);
  }
  return static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(0, room));
}

bool AlsaPcmSink::write(std::uint64_t atFrame, std::span<const std::int16_t> frames) {
  if (state_ != SinkState::Open) return false;
  if (atFrame < written_) {
    const auto back = static_cast<snd_pcm_uframes_t>(written_ - atFrame);
    if (alsa().rewind(pcm_, back) != static_cast<snd_pcm_sframes_t>(back)) return false;
    written_ = atFrame;
  }
  std::size_t done = 0;
  int retries = 0;
  while (done < frames.size()) {
    const snd_pcm_sframes_t wrote = alsa().writei(pcm_, frames.data() + done, frames.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      written_ += static_cast<std::uint64_t>(wrote);
      continue;
    }
    // Room was promised, so a device that keeps refusing is dead, not slow; it is never
    // waited for here.
    if (++retries > kMostRetries) return false;
    if (wrote < 0 && wrote != -EAGAIN && !recover(wrote)) return false;
  }
  return true;
}

bool AlsaPcmSink::discardAhead() {
  if (state_ != SinkState::Open) return false;
  updateHeard();
  if (alsa().drop(pcm_) < 0 || alsa().prepare(pcm_) < 0) return false;
  // The frames not heard are gone; the stream's count goes on from what was heard.
  written_ = heard_;
  prepared();
  return true;
}

void AlsaPcmSink::wait(std::int64_t deadlineNs, int wakeFd) { sleepUntilWoken(deadlineNs, wakeFd); }

}  // namespace keyclack
