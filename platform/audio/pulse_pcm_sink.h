// A playback stream on the sound server's native protocol (PulseAudio, or PipeWire through
// pipewire-pulse) as a PcmSink. libpulse's asynchronous API runs on a main loop of our own that
// only the audio thread drives: the connection goes on in the background while the audio
// thread steps, and the thread sleeps in that loop's poll, beside its own wake-up, between
// steps.
// Frames are written at their place in the stream (an absolute seek), so frames already
// written and not yet taken by the server are written over where the schedule changed. Every
// member is for the audio thread only; none blocks for longer than kAnswerWaitMs.
#pragma once

#include <cstdint>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/pulse_loop.h"

struct pa_context;
struct pa_stream;

namespace keyclack {

class PulsePcmSink final : public PcmSink {
 public:
  // The server is asked for how much it has played at most this often while sounding; its
  // answer is waited for up to kAnswerWaitMs, only one that came within kTrustedAnswerMs
  // moves the line, and one that has not come for kFrozenMs means the server is frozen.
  static constexpr int kPositionAgeMs = 200;
  static constexpr int kAnswerWaitMs = 5;
  static constexpr int kTrustedAnswerMs = 20;
  // Long enough that a server on a loaded machine is not taken for a frozen one: the time
  // line goes on meanwhile, and what was written ahead still plays.
  static constexpr int kFrozenMs = 500;
  // The server's request size and target buffer. A request as long as half the target keeps
  // the server's own latency at its least, and its requests rare: what decides what is
  // written is the schedule, not the requests.
  static constexpr int kRequestMs = 1000;
  static constexpr int kTargetMs = 2000;
  static constexpr int kStartMs = 1;  // buffered before playback starts
  // Frames the server has not taken yet are written over only this far ahead of where it
  // reads; closer, it may have taken them already.
  static constexpr int kRewriteGuardMs = 8;
  static constexpr int kLowWaterMs = 25;
  static constexpr int kMostAheadMs = 2000;
  static constexpr int kSilenceMs = 400;

  PulsePcmSink() = default;
  ~PulsePcmSink() override;
  PulsePcmSink(const PulsePcmSink&) = delete;
  PulsePcmSink& operator=(const PulsePcmSink&) = delete;

  void open(std::uint32_t rateHz, int wakeFd) override;
  SinkState state() override;
  void close() override;
  SinkLayout layout() const override;
  bool position(SinkPosition& out) override;
  std::uint64_t writtenFrames() const override { return written_; }
  std::uint64_t rewritableFrom() override;
  // The server takes what it is given: the engine's own limit is the one that holds.
  std::uint64_t roomFrames() override { return ~std::uint64_t{0}; }
  bool write(std::uint64_t atFrame, std::span<const std::int16_t> frames) override;
  bool discardAhead() override;
  void wait(std::int64_t deadlineNs, int wakeFd) override;
  std::uint64_t underruns() const override { return underruns_; }
  const char* name() const override { return "pulse"; }

 private:
  void askPosition();
  void answered(std::int64_t atNs);
  std::uint64_t framesOfUs(std::uint64_t us) const;

  PulseLoop loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::uint32_t rateHz_ = 48000;
  SinkState state_ = SinkState::Closed;
  std::uint64_t written_ = 0;
  std::uint64_t underruns_ = 0;
  // The server's latest answer on where it reads and plays, and when it came.
  bool asking_ = false;
  std::int64_t askedNs_ = 0;
  bool known_ = false;
  std::int64_t answerNs_ = 0;
  std::uint64_t readFrame_ = 0;   // taken by the server by answerNs_
  std::uint64_t heardFrame_ = 0;  // heard by answerNs_
  bool playing_ = false;
};

}  // namespace keyclack
