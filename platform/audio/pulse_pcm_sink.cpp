#include "platform/audio/pulse_pcm_sink.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "platform/audio/wake_wait.h"
#include "platform/system/monotonic_clock.h"

namespace keyclack {
namespace {

// The client library and what it pulls in (X11, D-Bus, systemd, audio file codecs) are
// loaded when a stream is first opened, not at start: the trainer at its menu, or with
// ALSA or no sound at all, carries none of it. Loaded once, never unloaded.
struct PulseLibrary {
  bool loaded = false;
  decltype(&pa_context_new) contextNew = nullptr;
  decltype(&pa_context_connect) contextConnect = nullptr;
  decltype(&pa_context_get_state) contextGetState = nullptr;
  decltype(&pa_context_disconnect) contextDisconnect = nullptr;
  decltype(&pa_context_unref) contextUnref = nullptr;
  decltype(&pa_stream_new) streamNew = nullptr;
  decltype(&pa_stream_connect_playback) streamConnectPlayback = nullptr;
  decltype(&pa_stream_get_state) streamGetState = nullptr;
  decltype(&pa_stream_set_underflow_callback) streamSetUnderflowCallback = nullptr;
  decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
  decltype(&pa_stream_unref) streamUnref = nullptr;
  decltype(&pa_stream_write) streamWrite = nullptr;
  decltype(&pa_stream_update_timing_info) streamUpdateTimingInfo = nullptr;
  decltype(&pa_stream_get_timing_info) streamGetTimingInfo = nullptr;
  decltype(&pa_operation_unref) operationUnref = nullptr;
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
    bind(l.contextNew, "pa_context_new");
    bind(l.contextConnect, "pa_context_connect");
    bind(l.contextGetState, "pa_context_get_state");
    bind(l.contextDisconnect, "pa_context_disconnect");
    bind(l.contextUnref, "pa_context_unref");
    bind(l.streamNew, "pa_stream_new");
    bind(l.streamConnectPlayback, "pa_stream_connect_playback");
    bind(l.streamGetState, "pa_stream_get_state");
    bind(l.streamSetUnderflowCallback, "pa_stream_set_underflow_callback");
    bind(l.streamDisconnect, "pa_stream_disconnect");
    bind(l.streamUnref, "pa_stream_unref");
    bind(l.streamWrite, "pa_stream_write");
    bind(l.streamUpdateTimingInfo, "pa_stream_update_timing_info");
    bind(l.streamGetTimingInfo, "pa_stream_get_timing_info");
    bind(l.operationUnref, "pa_operation_unref");
    l.loaded = all;
    return l;
  }();
  return library;
}

constexpr std::uint32_t kBytesPerFrame = sizeof(std::int16_t);
constexpr std::array<std::int16_t, 2048> kZeros{};

std::uint32_t bytesForMs(int ms, std::uint32_t rateHz) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rateHz) * ms / 1000) *
         kBytesPerFrame;
}

}  // namespace

PulsePcmSink::~PulsePcmSink() { close(); }

std::uint64_t PulsePcmSink::framesOfUs(std::uint64_t us) const { return us * rateHz_ / 1'000'000; }

void PulsePcmSink::open(std::uint32_t rateHz, int) {
  close();
  rateHz_ = rateHz;
  written_ = 0;
  underruns_ = 0;
  asking_ = false;
  known_ = false;
  state_ = SinkState::Refused;
  if (!pulse().loaded) return;
  context_ = pulse().contextNew(loop_.api(), "Keyclack");
  // The trainer never starts a server of its own: with none running it goes on without.
  if (context_ == nullptr ||
      pulse().contextConnect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    close();
    state_ = SinkState::Refused;
    return;
  }
  state_ = SinkState::Opening;
}

SinkState PulsePcmSink::state() {
  if (state_ != SinkState::Opening && state_ != SinkState::Open) return state_;
  loop_.run(0, -1);
  const pa_context_state_t context = pulse().contextGetState(context_);
  if (!PA_CONTEXT_IS_GOOD(context)) {
    state_ = state_ == SinkState::Open ? SinkState::Failed : SinkState::Refused;
    return state_;
  }
  if (state_ == SinkState::Opening && context == PA_CONTEXT_READY && stream_ == nullptr) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, rateHz_, 1};
    stream_ = pulse().streamNew(context_, "Morse", &format, nullptr);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytesForMs(kTargetMs, rateHz_);
    attr.prebuf = bytesForMs(kStartMs, rateHz_);
    attr.minreq = bytesForMs(kRequestMs, rateHz_);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // With the request half the target, the server keeps its own part of the latency at its
    // least; the interpolation is for the moments between the answers asked for.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (stream_ == nullptr ||
        pulse().streamConnectPlayback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      close();
      state_ = SinkState::Refused;
      return state_;
    }
    pulse().streamSetUnderflowCallback(
        stream_, [](pa_stream*, void* self) { ++static_cast<PulsePcmSink*>(self)->underruns_; },
        this);
  }
  if (stream_ != nullptr) {
    const pa_stream_state_t stream = pulse().streamGetState(stream_);
    if (!PA_STREAM_IS_GOOD(stream)) {
      state_ = state_ == SinkState::Open ? SinkState::Failed : SinkState::Refused;
    } else if (stream == PA_STREAM_READY && state_ == SinkState::Opening) {
      state_ = SinkState::Open;
    }
  }
  if (state_ == SinkState::Open && asking_ && monotonicNs() - askedNs_ > kFrozenMs * kNsPerMs) {
    state_ = SinkState::Failed;
  }
  return state_;
}

void PulsePcmSink::close() {
  // None of these waits for the server: unsent commands are dropped with the connection.
  if (stream_ != nullptr) {
    pulse().streamSetUnderflowCallback(stream_, nullptr, nullptr);
    pulse().streamDisconnect(stream_);
    pulse().streamUnref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pulse().contextDisconnect(context_);
    pulse().contextUnref(context_);
    context_ = nullptr;
  }
  loop_.clear();
  state_ = SinkState::Closed;
}

SinkLayout PulsePcmSink::layout() const {
  const auto frames = [&](int ms) { return static_cast<std::uint32_t>(rateHz_ * ms / 1000); };
  return {rateHz_, frames(kLowWaterMs), frames(kMostAheadMs), frames(kSilenceMs)};
}

void PulsePcmSink::askPosition() {
  pa_operation* asked = pulse().streamUpdateTimingInfo(
      stream_,
      [](pa_stream*, int success, void* self) {
        auto& sink = *static_cast<PulsePcmSink*>(self);
        if (success != 0) sink.answered(monotonicNs());
        sink.asking_ = false;
      },
      this);
  if (asked == nullptr) return;
  pulse().operationUnref(asked);
  asking_ = true;
  askedNs_ = monotonicNs();
}

void PulsePcmSink::answered(std::int64_t atNs) {
  const pa_timing_info* timing = pulse().streamGetTimingInfo(stream_);
  if (timing == nullptr || timing->read_index_corrupt != 0) return;
  const auto read =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, timing->read_index)) / kBytesPerFrame;
  const std::uint64_t inSink = framesOfUs(timing->sink_usec);
  // An answer long on its way says little of when it was true: the line goes on from the
  // last answer that came back soon, as long as there was one.
  if (known_ && atNs - askedNs_ > kTrustedAnswerMs * kNsPerMs) return;
  // The answer describes the server as it was about halfway between asking and hearing back.
  answerNs_ = askedNs_ + (atNs - askedNs_) / 2;
  readFrame_ = read;
  heardFrame_ = read > inSink ? read - inSink : 0;
  playing_ = timing->playing != 0;
  known_ = true;
}

bool PulsePcmSink::position(SinkPosition& out) {
  if (state_ != SinkState::Open) return false;
  const std::int64_t now = monotonicNs();
  if (!asking_ && (!known_ || now - answerNs_ > kPositionAgeMs * kNsPerMs)) askPosition();
  const std::int64_t deadline = now + kAnswerWaitMs * kNsPerMs;
  while (asking_ && monotonicNs() < deadline) loop_.run(deadline, -1);
  if (!known_) return false;
  out.heardFrames = heardFrame_;
  out.atNs = answerNs_;
  // A stream that is not playing (not started, or run dry) stands still.
  if (!playing_) out.atNs = now;
  return true;
}

std::uint64_t PulsePcmSink::rewritableFrom() {
  if (!known_) return written_;
  const std::int64_t sinceNs = playing_ ? std::max<std::int64_t>(0, monotonicNs() - answerNs_) : 0;
  const std::uint64_t taken = readFrame_ +
                              static_cast<std::uint64_t>(sinceNs) * rateHz_ / 1'000'000'000 +
                              static_cast<std::uint64_t>(rateHz_) * kRewriteGuardMs / 1000;
  return std::min(written_, taken);
}

bool PulsePcmSink::write(std::uint64_t atFrame, std::span<const std::int16_t> frames) {
  if (state_ != SinkState::Open) return false;
  if (frames.empty()) return true;
  // Copied into the client library's own pool, whose blocks are reused from write to write.
  if (pulse().streamWrite(stream_, frames.data(), frames.size_bytes(), nullptr,
                          static_cast<std::int64_t>(atFrame * kBytesPerFrame),
                          PA_SEEK_ABSOLUTE) < 0) {
    return false;
  }
  written_ = std::max(written_, atFrame + frames.size());
  return true;
}

bool PulsePcmSink::discardAhead() {
  const std::uint64_t from = rewritableFrom();
  for (std::uint64_t at = from; at < written_;) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(written_ - at, kZeros.size()));
    if (!write(at, std::span<const std::int16_t>(kZeros.data(), count))) return false;
    at += count;
  }
  written_ = from;
  return true;
}

void PulsePcmSink::wait(std::int64_t deadlineNs, int wakeFd) {
  if (context_ != nullptr) {
    loop_.run(deadlineNs, wakeFd);
  } else {
    sleepUntilWoken(deadlineNs, wakeFd);
  }
}

}  // namespace keyclack
