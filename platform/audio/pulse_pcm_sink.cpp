#include "platform/audio/pulse_pcm_sink.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <type_traits>

namespace keyclack {
namespace {

// The client library and what it pulls in (X11, D-Bus, systemd, audio file codecs) are
// loaded when a stream is first opened, not at start: the trainer at its menu, or with
// ALSA or no sound at all, carries none of it. Loaded once, never unloaded.
struct PulseLibrary {
  bool loaded = false;
  decltype(&pa_mainloop_new) mainloopNew = nullptr;
  decltype(&pa_mainloop_free) mainloopFree = nullptr;
  decltype(&pa_mainloop_get_api) mainloopGetApi = nullptr;
  decltype(&pa_mainloop_prepare) mainloopPrepare = nullptr;
  decltype(&pa_mainloop_poll) mainloopPoll = nullptr;
  decltype(&pa_mainloop_dispatch) mainloopDispatch = nullptr;
  decltype(&pa_context_new) contextNew = nullptr;
  decltype(&pa_context_connect) contextConnect = nullptr;
  decltype(&pa_context_get_state) contextGetState = nullptr;
  decltype(&pa_context_disconnect) contextDisconnect = nullptr;
  decltype(&pa_context_unref) contextUnref = nullptr;
  decltype(&pa_stream_new) streamNew = nullptr;
  decltype(&pa_stream_connect_playback) streamConnectPlayback = nullptr;
  decltype(&pa_stream_get_state) streamGetState = nullptr;
  decltype(&pa_stream_get_buffer_attr) streamGetBufferAttr = nullptr;
  decltype(&pa_stream_set_underflow_callback) streamSetUnderflowCallback = nullptr;
  decltype(&pa_stream_set_state_callback) streamSetStateCallback = nullptr;
  decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
  decltype(&pa_stream_unref) streamUnref = nullptr;
  decltype(&pa_stream_writable_size) streamWritableSize = nullptr;
  decltype(&pa_stream_write) streamWrite = nullptr;
  decltype(&pa_stream_get_latency) streamGetLatency = nullptr;
};

// Any thread; the first call loads, and blocks for as long as that takes.
const PulseLibrary& pulse() {
  static const PulseLibrary library = [] {
    PulseLibrary l;
    void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return l;
    bool all = true;
    const auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      all = all && function != nullptr;
    };
    bind(l.mainloopNew, "pa_mainloop_new");
    bind(l.mainloopFree, "pa_mainloop_free");
    bind(l.mainloopGetApi, "pa_mainloop_get_api");
    bind(l.mainloopPrepare, "pa_mainloop_prepare");
    bind(l.mainloopPoll, "pa_mainloop_poll");
    bind(l.mainloopDispatch, "pa_mainloop_dispatch");
    bind(l.contextNew, "pa_context_new");
    bind(l.contextConnect, "pa_context_connect");
    bind(l.contextGetState, "pa_context_get_state");
    bind(l.contextDisconnect, "pa_context_disconnect");
    bind(l.contextUnref, "pa_context_unref");
    bind(l.streamNew, "pa_stream_new");
    bind(l.streamConnectPlayback, "pa_stream_connect_playback");
    bind(l.streamGetState, "pa_stream_get_state");
    bind(l.streamGetBufferAttr, "pa_stream_get_buffer_attr");
    bind(l.streamSetUnderflowCallback, "pa_stream_set_underflow_callback");
    bind(l.streamSetStateCallback, "pa_stream_set_state_callback");
    bind(l.streamDisconnect, "pa_stream_disconnect");
    bind(l.streamUnref, "pa_stream_unref");
    bind(l.streamWritableSize, "pa_stream_writable_size");
    bind(l.streamWrite, "pa_stream_write");
    bind(l.streamGetLatency, "pa_stream_get_latency");
    l.loaded = all;
    return l;
  }();
  return library;
}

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
  if (pulse().mainloopPrepare(loop_, timeoutUs) < 0) return false;
  if (pulse().mainloopPoll(loop_) < 0) return false;
  return pulse().mainloopDispatch(loop_) >= 0;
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
  if (!pulse().loaded) return OpenResult::Refused;
  const std::int64_t deadline = monotonicNs() + kOpenTimeoutMs * kNsPerMs;
  loop_ = pulse().mainloopNew();
  if (loop_ == nullptr) return OpenResult::Refused;
  context_ = pulse().contextNew(pulse().mainloopGetApi(loop_), "Keyclack");
  // The trainer never starts a server of its own: with none running it goes on without.
  if (context_ == nullptr ||
      pulse().contextConnect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    close();
    return OpenResult::Refused;
  }
  const auto connected = [&] {
    const pa_context_state_t state = pulse().contextGetState(context_);
    if (state == PA_CONTEXT_READY) return Progress::Done;
    return PA_CONTEXT_IS_GOOD(state) ? Progress::Waiting : Progress::Failed;
  };
  Progress progress = runUntil(deadline, connected);
  if (progress != Progress::Done) {
    close();
    return progress == Progress::Failed ? OpenResult::Refused : OpenResult::NoAnswer;
  }

  const pa_sample_spec format{PA_SAMPLE_S16LE, wanted.rateHz, 1};
  stream_ = pulse().streamNew(context_, "Morse", &format, nullptr);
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
  pulse().streamSetUnderflowCallback(
      stream_, [](pa_stream*, void* self) { static_cast<PulsePcmSink*>(self)->underflow_ = true; },
      this);
  pulse().streamSetStateCallback(
      stream_,
      [](pa_stream* stream, void* self) {
        if (!PA_STREAM_IS_GOOD(pulse().streamGetState(stream))) {
          static_cast<PulsePcmSink*>(self)->failed_ = true;
        }
      },
      this);
  if (pulse().streamConnectPlayback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    close();
    return OpenResult::Refused;
  }
  const auto ready = [&] {
    const pa_stream_state_t state = pulse().streamGetState(stream_);
    if (state == PA_STREAM_READY) return Progress::Done;
    return PA_STREAM_IS_GOOD(state) ? Progress::Waiting : Progress::Failed;
  };
  progress = runUntil(deadline, ready);
  const pa_buffer_attr* granted =
      progress == Progress::Done ? pulse().streamGetBufferAttr(stream_) : nullptr;
  if (granted == nullptr || granted->minreq < kBytesPerFrame) {
    close();
    return progress == Progress::Waiting ? OpenResult::NoAnswer : OpenResult::Refused;
  }
  rateHz_ = format.rate;
  underflow_ = false;
  failed_ = false;
  got.rateHz = format.rate;
  got.periodFrames = granted->minreq / kBytesPerFrame;
  got.bufferFrames = granted->tlength / kBytesPerFrame;
  return OpenResult::Opened;
}

void PulsePcmSink::close() {
  // None of these waits for the server: unsent commands are dropped with the connection.
  if (stream_ != nullptr) {
    pulse().streamSetUnderflowCallback(stream_, nullptr, nullptr);
    pulse().streamSetStateCallback(stream_, nullptr, nullptr);
    pulse().streamDisconnect(stream_);
    pulse().streamUnref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pulse().contextDisconnect(context_);
    pulse().contextUnref(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pulse().mainloopFree(loop_);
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
    const std::size_t bytes = pulse().streamWritableSize(stream_);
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
  if (pulse().streamWrite(stream_, frames.data(), frames.size_bytes(), nullptr, 0,
                          PA_SEEK_RELATIVE) < 0) {
    return SinkStatus::Failed;
  }
  return SinkStatus::Ready;
}

std::int64_t PulsePcmSink::delayFrames() {
  if (stream_ == nullptr) return -1;
  pa_usec_t usec = 0;
  int negative = 0;
  if (pulse().streamGetLatency(stream_, &usec, &negative) < 0) return -1;
  if (negative != 0) return 0;
  return static_cast<std::int64_t>(usec * rateHz_ / 1'000'000);
}

}  // namespace keyclack
