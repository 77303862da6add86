#include "platform/audio/speaker_engine.h"

#include <algorithm>

#include "platform/audio/tick_timeline.h"

namespace keyclack {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;

void raiseMax(std::atomic<std::int64_t>& most, std::int64_t value) {
  std::int64_t seen = most.load(std::memory_order_relaxed);
  while (value > seen && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

SpeakerEngine::SpeakerEngine(PcmSink* sink, MonotonicClock& clock)
    : sink_(sink), clock_(clock), renderer_(kSilentRateHz) {}

void SpeakerEngine::startFastTicks(ToneTickHandler& handler) {
  handler_.store(&handler, std::memory_order_relaxed);
  startRequestNs_.store(clock_.nowNs(), std::memory_order_relaxed);
  // One word carries generation and switch, so a start is never mistaken for the old run.
  std::uint64_t state = runState_.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    next = (((state >> 1) + 1) << 1) | kTicksOnBit;
  } while (!runState_.compare_exchange_weak(state, next, std::memory_order_release,
                                            std::memory_order_relaxed));
}

void SpeakerEngine::stopFastTicks() {
  runState_.fetch_and(~kTicksOnBit, std::memory_order_release);
}

void SpeakerEngine::speakerOn() { toneState_.store(kSpeakerOnBit, std::memory_order_release); }

void SpeakerEngine::speakerOff() { toneState_.store(0, std::memory_order_release); }

void SpeakerEngine::setToneDivisor(std::uint16_t divisor) {
  // The timer reads a divisor of 0 as 65536.
  const std::uint32_t counts = divisor == 0 ? 65536u : divisor;
  std::uint32_t state = toneState_.load(std::memory_order_relaxed);
  while (!toneState_.compare_exchange_weak(state, (state & kSpeakerOnBit) | counts,
                                           std::memory_order_release, std::memory_order_relaxed)) {
  }
}

AudioCounters SpeakerEngine::counters() const {
  AudioCounters c;
  c.ticks = ticks_.load(std::memory_order_relaxed);
  c.deviceOpens = deviceOpens_.load(std::memory_order_relaxed);
  c.deviceFailures = deviceFailures_.load(std::memory_order_relaxed);
  c.underruns = underruns_.load(std::memory_order_relaxed);
  c.deviceLive = deviceLive_.load(std::memory_order_relaxed);
  c.rateHz = rateHz_.load(std::memory_order_relaxed);
  c.delayFrames = delayFrames_.load(std::memory_order_relaxed);
  c.maxDelayFrames = maxDelayFrames_.load(std::memory_order_relaxed);
  c.delayFrameSum = delayFrameSum_.load(std::memory_order_relaxed);
  c.delayReports = delayReports_.load(std::memory_order_relaxed);
  c.device = device_.load(std::memory_order_relaxed);
  return c;
}

bool SpeakerEngine::runPending() const {
  const std::uint64_t state = runState_.load(std::memory_order_acquire);
  return (state & kTicksOnBit) != 0 && (state >> 1) != seenGeneration_;
}

EngineWait SpeakerEngine::step() {
  switch (mode_) {
    case Mode::Idle:
      return stepIdle();
    case Mode::Device:
      return stepDevice();
    case Mode::Silent:
      return stepSilent();
  }
  return EngineWait::UntilWoken;
}

EngineWait SpeakerEngine::stepIdle() {
  if (!runPending()) return EngineWait::UntilWoken;
  const std::int64_t now = clock_.nowNs();
  // A device that failed is tried again at a later run start, not at every one, so a
  // broken server costs one failed open every few seconds at most.
  const bool tryDevice =
      sink_ != nullptr && (!everFailed_ || now - lastFailureNs_ >= kRetryAfterFailureMs * kNsPerMs);
  if (tryDevice) {
    PcmFormat got;
    if (sink_->open(kWantedFormat, got) == OpenResult::Opened && got.rateHz > 0 &&
        got.periodFrames > 0) {
      format_ = got;
      rate_ = got.rateHz;
      rateHz_.store(rate_, std::memory_order_relaxed);
      renderer_.setRate(rate_);
      mode_ = Mode::Device;
      lingerSamples_ = 0;
      lastWriteNs_ = clock_.nowNs();
      deviceLive_.store(true, std::memory_order_relaxed);
      device_.store(sink_->deviceName(), std::memory_order_relaxed);
      deviceOpens_.fetch_add(1, std::memory_order_relaxed);
      return EngineWait::Nothing;
    }
    sink_->close();
    everFailed_ = true;
    lastFailureNs_ = now;
    deviceFailures_.fetch_add(1, std::memory_order_relaxed);
  }
  if (sink_ == nullptr) {
    rate_ = kSilentRateHz;
    rateHz_.store(rate_, std::memory_order_relaxed);
  }
  // However long the opening took, the run's time line starts when it was asked for: the
  // ticks that fell due meanwhile run at once, and the later ones on their time.
  enterSilent(startRequestNs_.load(std::memory_order_relaxed));
  return EngineWait::Nothing;
}

EngineWait SpeakerEngine::stepDevice() {
  std::uint32_t room = 0;
  const SinkStatus waited = sink_->waitForRoom(kDeviceTimeoutMs, room);
  if (waited == SinkStatus::Underrun) {
    underruns_.fetch_add(1, std::memory_order_relaxed);
    return EngineWait::Nothing;
  }
  if (waited != SinkStatus::Ready) {
    failOver();
    return EngineWait::Nothing;
  }
  bool held = false;
  while (room > 0 && !held) {
    const std::uint32_t wanted = std::min<std::uint32_t>(room, chunk_.size());
    const std::uint32_t frames = advance(wanted, chunk_.data());
    held = frames < wanted;
    const SinkStatus wrote = sink_->write(std::span<const std::int16_t>(chunk_.data(), frames));
    if (wrote == SinkStatus::Underrun) {
      underruns_.fetch_add(1, std::memory_order_relaxed);
      return EngineWait::Nothing;
    }
    if (wrote != SinkStatus::Ready) {
      failOver();
      return EngineWait::Nothing;
    }
    lastWriteNs_ = clock_.nowNs();
    room -= frames;
    if (ticking_) {
      lingerSamples_ = 0;
    } else {
      lingerSamples_ += frames;
    }
  }
  if (held) return EngineWait::Hold;
  const std::int64_t delay = sink_->delayFrames();
  delayFrames_.store(delay, std::memory_order_relaxed);
  if (ticking_ && delay >= 0) {
    raiseMax(maxDelayFrames_, delay);
    delayFrameSum_.fetch_add(delay, std::memory_order_relaxed);
    delayReports_.fetch_add(1, std::memory_order_relaxed);
  }
  if (!ticking_ && !runPending() &&
      lingerSamples_ >= static_cast<std::uint64_t>(kLingerMs) * rate_ / 1000) {
    closeDevice();
    mode_ = Mode::Idle;
  }
  return EngineWait::Nothing;
}

EngineWait SpeakerEngine::stepSilent() {
  const std::int64_t now = clock_.nowNs();
  const std::uint64_t target = silentPositionAt(now) + 1;
  bool held = false;
  if (target > streamSample_) {
    const auto wanted =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(target - streamSample_, 1u << 30));
    held = advance(wanted, nullptr) < wanted;
  } else {
    syncControl(streamSample_, false);
  }
  if (!ticking_) {
    if (!runPending()) mode_ = Mode::Idle;
    return EngineWait::Nothing;
  }
  // Nothing is heard, so only the ticks that someone can wait for need their own wake-up;
  // the quiet ones before such a tick run in its batch.
  const std::uint64_t changeTick = nextTick_ + runHandler_->quietTicks();
  wakeAtNs_ = silentTimeOf(runStartSample_ + tickEdgeOffsetSamples(changeTick, rate_));
  if (held) wakeAtNs_ = std::max(wakeAtNs_, now + kHoldMs * kNsPerMs);
  return EngineWait::UntilDue;
}

void SpeakerEngine::enterSilent(std::int64_t anchorNs) {
  mode_ = Mode::Silent;
  anchorSample_ = streamSample_;
  anchorNs_ = anchorNs;
}

std::uint64_t SpeakerEngine::silentPositionAt(std::int64_t ns) const {
  const std::int64_t elapsed = std::max<std::int64_t>(0, ns - anchorNs_);
  const auto seconds = static_cast<std::uint64_t>(elapsed / kNsPerSecond);
  const auto rest = static_cast<std::uint64_t>(elapsed % kNsPerSecond);
  return anchorSample_ + seconds * rate_ + rest * rate_ / kNsPerSecond;
}

std::int64_t SpeakerEngine::silentTimeOf(std::uint64_t sample) const {
  if (sample <= anchorSample_) return anchorNs_;
  const std::uint64_t offset = sample - anchorSample_;
  const std::uint64_t perSecond = static_cast<std::uint64_t>(kNsPerSecond);
  const auto seconds = static_cast<std::int64_t>(offset / rate_);
  const auto restNs = static_cast<std::int64_t>(((offset % rate_) * perSecond + rate_ - 1) / rate_);
  return anchorNs_ + seconds * kNsPerSecond + restNs;
}

void SpeakerEngine::failOver() {
  deviceFailures_.fetch_add(1, std::memory_order_relaxed);
  everFailed_ = true;
  lastFailureNs_ = clock_.nowNs();
  closeDevice();
  // The last write filled the stream up to streamSample_, and the device would have asked
  // for the next period one period later: the time line goes on from there on the clock,
  // so ticks held up by a hung device run at once and later ones fall where they would have.
  const std::int64_t periodNs =
      static_cast<std::int64_t>(format_.periodFrames) * kNsPerSecond / std::max(rate_, 1u);
  enterSilent(lastWriteNs_ + periodNs);
}

void SpeakerEngine::closeDevice() {
  if (sink_ != nullptr && deviceLive_.load(std::memory_order_relaxed)) sink_->close();
  deviceLive_.store(false, std::memory_order_relaxed);
}

void SpeakerEngine::syncControl(std::uint64_t hereSample, bool rendering) {
  const std::uint64_t state = runState_.load(std::memory_order_acquire);
  const std::uint64_t generation = state >> 1;
  const bool on = (state & kTicksOnBit) != 0;
  if (generation != seenGeneration_) {
    seenGeneration_ = generation;
    ticking_ = on;
    if (on) {
      runHandler_ = handler_.load(std::memory_order_relaxed);
      runStartSample_ = hereSample;
      // On the clock a start noticed late (inside a batch of overdue ticks) still falls
      // when it was asked for; an open device takes it at its next sample.
      if (mode_ == Mode::Silent) {
        runStartSample_ =
            std::max(hereSample, silentPositionAt(startRequestNs_.load(std::memory_order_relaxed)));
      }
      nextTick_ = 0;
    }
  } else if (!on) {
    ticking_ = false;
  }
  if (rendering) {
    const std::uint32_t tone = toneState_.load(std::memory_order_acquire);
    renderer_.setTone((tone & kSpeakerOnBit) != 0, tone & ~kSpeakerOnBit);
  }
}

std::uint32_t SpeakerEngine::advance(std::uint32_t frames, std::int16_t* out) {
  const bool rendering = out != nullptr;
  holdRequested_ = false;
  std::uint32_t done = 0;
  for (;;) {
    const std::uint64_t here = streamSample_ + done;
    syncControl(here, rendering);
    std::uint64_t edge = 0;
    if (ticking_) {
      edge = runStartSample_ + tickEdgeOffsetSamples(nextTick_, rate_);
      if (edge <= here && done < frames) {
        ++nextTick_;
        currentSample_ = here;
        ticks_.fetch_add(1, std::memory_order_relaxed);
        runHandler_->toneTick();
        if (holdRequested_ && ticking_) {
          // Nothing past the next edge: that tick must wait for the trainer.
          const std::uint64_t next = runStartSample_ + tickEdgeOffsetSamples(nextTick_, rate_);
          frames =
              static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, next - streamSample_));
        }
        continue;
      }
    }
    if (done == frames) break;
    const std::uint32_t end =
        ticking_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, edge - streamSample_))
                 : frames;
    if (rendering) renderer_.renderInto(std::span<std::int16_t>(out + done, end - done));
    done = end;
  }
  holdRequested_ = false;
  streamSample_ += frames;
  return frames;
}

}  // namespace keyclack
