#include "platform/audio/pulse_pcm_sink.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <array>

#include "platform/audio/wake_wait.h"
#include "platform/posix/loaded_library.h"
#include "platform/posix/monotonic_clock.h"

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
  decltype(&pa_stream_set_started_callback) streamSetStartedCallback = nullptr;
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
    LoadedLibrary lib("libpulse.so.0");
    lib.bind(l.contextNew, "pa_context_new");
    lib.bind(l.contextConnect, "pa_context_connect");
    lib.bind(l.contextGetState, "pa_context_get_state");
    lib.bind(l.contextDisconnect, "pa_context_disconnect");
    lib.bind(l.contextUnref, "pa_context_unref");
    lib.bind(l.streamNew, "pa_stream_new");
    lib.bind(l.streamConnectPlayback, "pa_stream_connect_playback");
    lib.bind(l.streamGetState, "pa_stream_get_state");
    lib.bind(l.streamSetUnderflowCallback, "pa_stream_set_underflow_callback");
    lib.bind(l.streamSetStartedCallback, "pa_stream_set_started_callback");
    lib.bind(l.streamDisconnect, "pa_stream_disconnect");
    lib.bind(l.streamUnref, "pa_stream_unref");
    lib.bind(l.streamWrite, "pa_stream_write");
    lib.bind(l.streamUpdateTimingInfo, "pa_stream_update_timing_info");
    lib.bind(l.streamGetTimingInfo, "pa_stream_get_timing_info");
    lib.bind(l.operationUnref, "pa_operation_unref");
    l.loaded = lib.complete();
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

std::uint64_t PulsePcmSink::framesOfNs(std::int64_t ns) const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, ns)) * rateHz_ / 1'000'000'000;
}

std::uint64_t PulsePcmSink::leadFrames() const {
  return sinkLeadFrames_ + framesOfNs(transitNs_) + framesOfUs(kRewriteGuardMs * 1000ull);
}

std::uint64_t PulsePcmSink::advanceFrames() {
  const std::uint64_t lead = leadFrames();
  const std::uint64_t near = framesOfUs(kNearLeadMs * 1000ull);
  // In steps of 10 ms, and only up, so that the line does not move with each measure; a
  // near server has none.
  const std::uint64_t step = framesOfUs(10'000);
  if (lead > near + step / 2) {
    const std::uint64_t wanted = (lead - near + step - 1) / step * step;
    advanceFrames_ = std::max(advanceFrames_, wanted);
  }
  return advanceFrames_;
}

std::int64_t PulsePcmSink::frozenAfterNs() const {
  return std::max<std::int64_t>(kFrozenMs * kNsPerMs, 2 * roundTripNs_ + kFrozenSlackMs * kNsPerMs);
}

void PulsePcmSink::open(std::uint32_t rateHz, int) {
  close();
  rateHz_ = rateHz;
  written_ = 0;
  underruns_ = 0;
  asked_ = 0;
  known_ = false;
  playing_ = false;
  started_ = false;
  settled_ = false;
  startCount_ = 0;
  saysItsSink_ = false;
  jitterPeakUs_ = 0;
  advanceFrames_ = 0;
  roundTripNs_ = leastRoundTripNs_ = transitNs_ = 0;
  sinkLeadFrames_ = framesOfUs(kSinkLatencyMs * 1000ull);
  openedNs_ = monotonicNs();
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
    // The line starts when the stream does: asked where it is then, not polled for it.
    pulse().streamSetStartedCallback(
        stream_, [](pa_stream*, void* self) { static_cast<PulsePcmSink*>(self)->started_ = true; },
        this);
  }
  if (stream_ != nullptr) {
    const pa_stream_state_t stream = pulse().streamGetState(stream_);
    if (!PA_STREAM_IS_GOOD(stream)) {
      state_ = state_ == SinkState::Open ? SinkState::Failed : SinkState::Refused;
    } else if (stream == PA_STREAM_READY && state_ == SinkState::Opening) {
      state_ = SinkState::Open;
      // Connecting took about three round trips (the greeting, the name, the stream): the
      // first measure of how far the server is, until its answers give a better one.
      roundTripNs_ = (monotonicNs() - openedNs_) / 3;
      transitNs_ = roundTripNs_ / 2;
    }
  }
  if (state_ == SinkState::Open && asked_ > 0 &&
      monotonicNs() - askedNs_[oldestAsked_] > frozenAfterNs()) {
    state_ = SinkState::Failed;
  }
  return state_;
}

void PulsePcmSink::close() {
  // None of these waits for the server: unsent commands are dropped with the connection.
  if (stream_ != nullptr) {
    pulse().streamSetUnderflowCallback(stream_, nullptr, nullptr);
    pulse().streamSetStartedCallback(stream_, nullptr, nullptr);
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
  // What is written must reach the server before its sink reads it: the way there and the
  // sink's lead come on top of the margin.
  // The line is put ahead of the server by the advance, so that part is in hand already.
  const std::uint64_t lead = leadFrames();
  const auto lowWater =
      static_cast<std::uint32_t>(frames(kLowWaterMs) + lead - std::min(lead, advanceFrames_));
  return {rateHz_, lowWater, std::max(frames(kMostAheadMs), 4 * lowWater), frames(kSilenceMs)};
}

void PulsePcmSink::askPosition() {
  pa_operation* asked = pulse().streamUpdateTimingInfo(
      stream_,
      [](pa_stream*, int success, void* self) {
        auto& sink = *static_cast<PulsePcmSink*>(self);
        const std::int64_t askedNs = sink.askedNs_[sink.oldestAsked_];
        sink.oldestAsked_ = (sink.oldestAsked_ + 1) % kMostAsked;
        --sink.asked_;
        if (success != 0) sink.answered(askedNs, monotonicNs());
      },
      this);
  if (asked == nullptr) return;
  pulse().operationUnref(asked);
  lastAskedNs_ = monotonicNs();
  askedNs_[(oldestAsked_ + asked_) % kMostAsked] = lastAskedNs_;
  ++asked_;
}

void PulsePcmSink::answered(std::int64_t askedNs, std::int64_t atNs) {
  const pa_timing_info* timing = pulse().streamGetTimingInfo(stream_);
  if (timing == nullptr || timing->read_index_corrupt != 0) return;
  const auto read =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, timing->read_index)) / kBytesPerFrame;
  const std::uint64_t inSink = framesOfUs(timing->sink_usec);
  const std::int64_t roundTrip = std::max<std::int64_t>(0, atNs - askedNs);
  // When the answer was true: the server's own time stamp, on its wall clock, which is ours
  // on the same machine. The client library puts it halfway through the round trip where
  // the clocks do not agree. Either way it lies within the round trip.
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const std::int64_t wallNs = static_cast<std::int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
  const std::int64_t stampNs = static_cast<std::int64_t>(timing->timestamp.tv_sec) * 1'000'000'000 +
                               static_cast<std::int64_t>(timing->timestamp.tv_usec) * 1000;
  const std::int64_t trueAt = std::clamp(atNs - (wallNs - stampNs), askedNs, atNs);
  // The way here to there: what the library measured where the clocks agree, else half the
  // round trip.
  const std::int64_t transit =
      timing->synchronized_clocks != 0
          ? std::clamp<std::int64_t>(static_cast<std::int64_t>(timing->transport_usec) * 1000, 0,
                                     roundTrip)
          : roundTrip / 2;
  // Each measure the most of the recent ones: it rises at once, and falls by an eighth of the
  // way at each answer.
  const auto follow = [](std::int64_t& kept, std::int64_t now) {
    kept = now >= kept ? now : kept - (kept - now) / 8;
  };
  if (leastRoundTripNs_ == 0) {
    // The first answer replaces the guess from the connection, which a server slow to accept
    // (one that was frozen, say) makes far too long.
    roundTripNs_ = roundTrip;
    transitNs_ = transit;
  } else {
    follow(roundTripNs_, roundTrip);
    follow(transitNs_, transit);
  }
  leastRoundTripNs_ = leastRoundTripNs_ == 0 ? roundTrip : std::min(leastRoundTripNs_, roundTrip);
  const bool playing = timing->playing != 0;
  // Before the stream plays, the sink may still run at the latency it had before the stream
  // asked for its own, which says nothing of the lead this stream will face.
  if (playing) {
    auto lead = static_cast<std::int64_t>(sinkLeadFrames_);
    follow(lead, static_cast<std::int64_t>(inSink));
    sinkLeadFrames_ = static_cast<std::uint64_t>(lead);
  }

  std::uint64_t heard = read > inSink ? read - inSink : 0;
  // Once it has said how much its sink holds, a moment when that is nothing is no sign of a
  // server that never says.
  saysItsSink_ = saysItsSink_ || timing->sink_usec > 0;
  const bool saysItsSink = saysItsSink_;
  if (!playing) {
    startCount_ = 0;
    readMoved_ = false;
  } else if (!playing_) {
    firstRead_ = read;
  }
  // What it has read stands still at first, while it says it plays and does not yet.
  readMoved_ = readMoved_ || (playing && read > firstRead_);
  if (playing && !saysItsSink && readMoved_) {
    // A server that says nothing of its sink (PipeWire) says what it has read, a quantum at a
    // time, ahead of what it plays by as much as a quantum: the stream's frame 0 was heard no
    // later than the earliest time its recent answers put it at.
    const std::int64_t startNs = trueAt - static_cast<std::int64_t>(heard) * 1'000'000'000 /
                                              static_cast<std::int64_t>(rateHz_);
    if (startCount_ == 0) firstPlayingNs_ = trueAt;
    starts_[startCount_ % starts_.size()] = startNs;
    ++startCount_;
    const std::int64_t earliest =
        *std::min_element(starts_.begin(), starts_.begin() + std::min(startCount_, starts_.size()));
    heard = framesOfNs(trueAt - earliest);
  }
  if (known_ && playing_ && playing) {
    // Against where the last answer puts it; how far settled ones scatter is its jitter.
    const std::uint64_t expected = heardFrame_ + framesOfNs(trueAt - answerNs_);
    const auto offUs = (static_cast<std::int64_t>(heard) - static_cast<std::int64_t>(expected)) *
                       1'000'000 / static_cast<std::int64_t>(rateHz_);
    if (settled_ && std::llabs(offUs) < kMostJitterUs) {
      auto peak = jitterPeakUs_;
      follow(peak, std::llabs(offUs));
      jitterPeakUs_ = peak;
    }
  }
  // One that says how much its sink holds is taken at its word from its first answer; one
  // that does not, once its recent answers span its quanta. PipeWire's first answers come a
  // couple of quanta before it plays, with what it has read standing still.
  settled_ = playing && (saysItsSink || (startCount_ >= kLeastSettlingAnswers &&
                                         trueAt - firstPlayingNs_ >= kSettlingUs * 1000));
  // Where the clocks do not agree, an answer is as precise as its round trip is short: the
  // line follows it only partly, more the fresher it is, as a clock-recovery loop does; one
  // far off the line (a jump of the server's) is taken whole.
  if (timing->synchronized_clocks == 0 && known_ && playing_ && playing && roundTrip > 0) {
    const std::uint64_t expected = heardFrame_ + framesOfNs(trueAt - answerNs_);
    const auto off = static_cast<std::int64_t>(heard) - static_cast<std::int64_t>(expected);
    if (static_cast<std::uint64_t>(std::llabs(off)) <= framesOfNs(roundTrip) + framesOfUs(2000)) {
      const double weight = 0.5 * static_cast<double>(leastRoundTripNs_) /
                            static_cast<double>(std::max(roundTrip, leastRoundTripNs_));
      heard =
          static_cast<std::uint64_t>(static_cast<std::int64_t>(expected) +
                                     static_cast<std::int64_t>(weight * static_cast<double>(off)));
    }
  }
  if (playing) started_ = false;
  answerNs_ = trueAt;
  receivedNs_ = atNs;
  readFrame_ = read;
  heardFrame_ = heard;
  playing_ = playing;
  known_ = true;
}

bool PulsePcmSink::position(SinkPosition& out) {
  if (state_ != SinkState::Open) return false;
  const std::int64_t now = monotonicNs();
  // Never waited for: the answer wakes the audio thread when it comes.
  // From the start on, until it settles, asked every few milliseconds, whatever the engine's
  // next look and however far the server: a fresh start would otherwise settle only some
  // looks, or round trips, in.
  if (!settled_ && (started_ || (known_ && playing_))) {
    if (asked_ < kMostAsked && now - lastAskedNs_ >= kSettlingAgeMs * kNsPerMs) askPosition();
    loop_.wakeBy(lastAskedNs_ + kSettlingAgeMs * kNsPerMs);
  } else if (asked_ == 0 &&
             (!known_ || started_ || now - receivedNs_ > kPositionAgeMs * kNsPerMs)) {
    started_ = false;
    askPosition();
  }
  if (!known_) return false;
  // Put ahead by the advance for a far server; the line starts only once the stream plays.
  out.heardFrames = heardFrame_ + (heardFrame_ > 0 ? advanceFrames() : 0);
  out.atNs = answerNs_;
  // A stream that is not playing (not started, or run dry) stands still.
  out.moving = playing_;
  out.settled = settled_;
  if (!playing_) out.atNs = now;
  return true;
}

std::uint64_t PulsePcmSink::rewritableFrom() {
  if (!known_) return written_;
  const std::uint64_t since = playing_ ? framesOfNs(monotonicNs() - answerNs_) : 0;
  // The server reads in blocks: by the time a write reaches it, it may have read as far as
  // its sink's lead beyond what it has played, and what it reported reading is a floor.
  const std::uint64_t taken =
      std::max(readFrame_ + since + framesOfNs(transitNs_) + framesOfUs(kRewriteGuardMs * 1000ull),
               heardFrame_ + since + leadFrames());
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
  // The server's write index is where the last write ended, whatever was written past it
  // before: it plays up to there, and waits for more.
  written_ = atFrame + frames.size();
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
