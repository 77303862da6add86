#include "platform/audio/pulse_pcm_sink.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>

namespace keyclack {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerUs = 1'000;
constexpr std::uint32_t kBytesPerFrame = sizeof(std::int16_t);

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::uint32_t bytesForUs(int us, std::uint32_t rateHz) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rateHz) * us / 1'000'000) *
         kBytesPerFrame;
}

}  // namespace

PulsePcmSink::~PulsePcmSink() { close(); }

bool PulsePcmSink::iterate(std::int64_t deadlineNs) {
  const std::int64_t leftNs = std::max<std::int64_t>(0, deadlineNs - monotonicNs());
  // Rounded up, so that a wait ends at or after its deadline, never just before it.
  const int timeoutUs = static_cast<int>(
      std::min<std::int64_t>((leftNs + kNsPerUs - 1) / kNsPerUs, std::int64_t{1'000'000'000}));
  if (pa_mainloop_prepare(loop_, timeoutUs) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

template <typename Check>
PulsePcmSink::Progress PulsePcmSink::runUntil(std::int64_t deadlineNs, Check done) {
  for (;;) {
    const Progress progress = done();
    if (progress != Progress::Waiting) return progress;
    if (monotonicNs() >= deadlineNs) return Progress::Waiting;
    if (!iterate(deadlineNs)) return Progress::Failed;
  }
}

OpenResult PulsePcmSink::open(const PcmFormat& wanted, PcmFormat& got) {
  close();
  const std::int64_t deadline = monotonicNs() + kOpenTimeoutMs * kNsPerMs;
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return OpenResult::Refused;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "Keyclack");
  // The trainer never starts a server of its own: with none running it goes on without.
  if (context_ == nullptr ||
      pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    close();
    return OpenResult::Refused;
  }
  const auto connected = [&] {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return Progress::Done;
    return PA_CONTEXT_IS_GOOD(state) ? Progress::Waiting : Progress::Failed;
  };
  Progress progress = runUntil(deadline, connected);
  if (progress != Progress::Done) {
    close();
    return progress == Progress::Failed ? OpenResult::Refused : OpenResult::NoAnswer;
  }

  const pa_sample_spec spec{PA_SAMPLE_S16LE, wanted.rateHz, 1};
  stream_ = pa_stream_new(context_, "Morse", &spec, nullptr);
  if (stream_ == nullptr) {
    close();
    return OpenResult::Refused;
  }
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = bytesForUs(kTargetLatencyUs, wanted.rateHz);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = bytesForUs(kRequestUs, wanted.rateHz);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // The target is the whole latency, the sink's own included; timing reports come rarely
  // (their interval grows to seconds) and are interpolated in between.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  pa_stream_set_underflow_callback(
      stream_, [](pa_stream*, void* self) { static_cast<PulsePcmSink*>(self)->underflow_ = true; },
      this);
  pa_stream_set_state_callback(
      stream_,
      [](pa_stream* stream, void* self) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
          static_cast<PulsePcmSink*>(self)->failed_ = true;
        }
      },
      this);
  if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    close();
    return OpenResult::Refused;
  }
  const auto ready = [&] {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) return Progress::Done;
    return PA_STREAM_IS_GOOD(state) ? Progress::Waiting : Progress::Failed;
  };
  progress = runUntil(deadline, ready);
  const pa_buffer_attr* granted =
      progress == Progress::Done ? pa_stream_get_buffer_attr(stream_) : nullptr;
  if (granted == nullptr || granted->minreq < kBytesPerFrame) {
    close();
    return progress == Progress::Waiting ? OpenResult::NoAnswer : OpenResult::Refused;
  }
  rateHz_ = spec.rate;
  underflow_ = false;
  failed_ = false;
  got.rateHz = spec.rate;
  got.periodFrames = granted->minreq / kBytesPerFrame;
  got.bufferFrames = granted->tlength / kBytesPerFrame;
  return OpenResult::Opened;
}

void PulsePcmSink::close() {
  // None of these waits for the server: unsent commands are dropped with the connection.
  if (stream_ != nullptr) {
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

SinkStatus PulsePcmSink::waitForRoom(int timeoutMs, std::uint32_t& frames) {
  if (stream_ == nullptr) return SinkStatus::Failed;
  const std::int64_t deadline = monotonicNs() + timeoutMs * kNsPerMs;
  SinkStatus status = SinkStatus::TimedOut;
  const auto room = [&] {
    if (failed_) {
      status = SinkStatus::Failed;
      return Progress::Failed;
    }
    if (underflow_) {
      underflow_ = false;
      status = SinkStatus::Underrun;
      return Progress::Done;
    }
    const std::size_t bytes = pa_stream_writable_size(stream_);
    if (bytes == static_cast<std::size_t>(-1)) {
      status = SinkStatus::Failed;
      return Progress::Failed;
    }
    if (bytes < kBytesPerFrame) return Progress::Waiting;
    frames = static_cast<std::uint32_t>(bytes / kBytesPerFrame);
    status = SinkStatus::Ready;
    return Progress::Done;
  };
  if (runUntil(deadline, room) == Progress::Waiting) return SinkStatus::TimedOut;
  return status;
}

SinkStatus PulsePcmSink::write(std::span<const std::int16_t> frames) {
  if (stream_ == nullptr || failed_) return SinkStatus::Failed;
  if (frames.empty()) return SinkStatus::Ready;
  // Copied into the client library's own pool, whose blocks are reused from write to write.
  if (pa_stream_write(stream_, frames.data(), frames.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) <
      0) {
    return SinkStatus::Failed;
  }
  return SinkStatus::Ready;
}

std::int64_t PulsePcmSink::delayFrames() {
  if (stream_ == nullptr) return -1;
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return -1;
  if (negative != 0) return 0;
  return static_cast<std::int64_t>(usec * rateHz_ / 1'000'000);
}

}  // namespace keyclack
