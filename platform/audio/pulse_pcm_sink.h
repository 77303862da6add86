// A playback stream on the sound server's native protocol (PulseAudio, or PipeWire through
// pipewire-pulse) as a PcmSink. libpulse's asynchronous API runs on a main loop of our own that
// only the audio thread drives: the connection goes on in the background while the audio
// thread steps, and the thread sleeps in that loop's poll, beside its own wake-up, between
// steps.
// Frames are written at their place in the stream (an absolute seek), so frames already
// written and not yet taken by the server are written over where the schedule changed.
// The time line comes from what the server says of itself: how much it has taken and how much
// of that is still in its sink, at the time it says it answered. An answer is never waited for,
// and one that took long is as good as a quick one on the same machine (where the two clocks
// agree), and only less precise from afar. How far ahead it is written, and how close to where
// the server reads, follow the round trip and the server's own latency as measured. Every
// member is for the audio thread only, and none blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/pulse_loop.h"

struct pa_context;
struct pa_stream;

namespace keyclack {

class PulsePcmSink final : public PcmSink {
 public:
  // The server is asked where it is at most this often, and once more each time its stream
  // starts playing. One whose answer has not come for kFrozenMs, or for two round
  // trips and kFrozenSlackMs if those are longer, is frozen.
  static constexpr int kPositionAgeMs = 200;
  // Until its answers settle, this often, without waiting for the last answer: a few
  // milliseconds apart, they fall at different points of a quantum, and a far server's come
  // within a round trip too. At most kMostAsked asked at once (the client library keeps track
  // of 32).
  static constexpr int kSettlingAgeMs = 4;
  static constexpr std::size_t kMostAsked = 16;
  // Settled once that many have come over at least a quantum of 1024 frames at 48 kHz.
  static constexpr std::size_t kLeastSettlingAnswers = 3;
  static constexpr std::int64_t kSettlingUs = 24000;
  // A device heard off the line by less than kLeastJitterUs, or twice its answers' scatter
  // and a millisecond, has jittered; farther, it has slipped. Scatter beyond kMostJitterUs is
  // a slip, not jitter.
  static constexpr std::int64_t kLeastJitterUs = 3000;
  static constexpr std::int64_t kMostJitterUs = 8000;
  // Long enough that a server on a loaded machine is not taken for a frozen one: the time
  // line goes on meanwhile, and what was written ahead still plays.
  static constexpr int kFrozenMs = 500;
  static constexpr int kFrozenSlackMs = 250;
  // The latency the server's sink is asked for: what a tone queued after a pause waits
  // behind, beside the guard. Less makes the server wake more often for nothing; the server
  // reads in blocks of about this size.
  static constexpr int kSinkLatencyMs = 10;
  // The target buffer, and the request size that makes the server set the sink's latency to
  // (target − 2·request)/2: requests are rare, since what decides what is written is the
  // schedule, not the requests.
  static constexpr int kTargetMs = 2000;
  static constexpr int kRequestMs = kTargetMs / 2 - kSinkLatencyMs;
  static constexpr int kStartMs = 1;  // buffered before playback starts
  // Frames the server has not taken yet are written over only this far beyond where it may
  // have read by the time the write reaches it (its sink's lead and the way there, as
  // measured); closer, it may have taken them already.
  static constexpr int kRewriteGuardMs = 5;
  // Written ahead beyond the way there and the sink's lead, at the least.
  static constexpr int kLowWaterMs = 20;
  // A server whose way there and sink's lead come to more than this is far: the line is
  // put that much less ahead of what it has played, so that the sound is sent, and the
  // schedule known, in time for it. Its sound comes that much after the screen.
  static constexpr int kNearLeadMs = 15;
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
  std::uint64_t heardAheadFrames() const override { return advanceFrames_; }
  std::int64_t jitterUs() const override {
    return std::clamp<std::int64_t>(2 * jitterPeakUs_ + 1000, kLeastJitterUs, kMostJitterUs);
  }
  const char* name() const override { return "pulse"; }

 private:
  void askPosition();
  void answered(std::int64_t askedNs, std::int64_t atNs);
  std::uint64_t framesOfUs(std::uint64_t us) const;
  std::uint64_t framesOfNs(std::int64_t ns) const;
  // Frames the server may have read past what it has played, by the time a write sent now
  // reaches it.
  std::uint64_t leadFrames() const;
  // How far the line is put ahead of what a far server has played (0 for a near one).
  std::uint64_t advanceFrames();
  std::int64_t frozenAfterNs() const;

  PulseLoop loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::uint32_t rateHz_ = 48000;
  SinkState state_ = SinkState::Closed;
  std::uint64_t written_ = 0;
  std::uint64_t underruns_ = 0;
  std::int64_t openedNs_ = 0;
  // The server's latest answer on where it reads and plays, and when that was true.
  // When each question not yet answered was put, oldest first: the answers come in order.
  std::array<std::int64_t, kMostAsked> askedNs_{};
  std::size_t oldestAsked_ = 0;
  std::size_t asked_ = 0;
  std::int64_t lastAskedNs_ = 0;
  bool known_ = false;
  std::int64_t answerNs_ = 0;     // when the answer was true, on the monotonic clock
  std::int64_t receivedNs_ = 0;   // when it came
  std::uint64_t readFrame_ = 0;   // taken by the server by answerNs_
  std::uint64_t heardFrame_ = 0;  // heard by answerNs_
  bool playing_ = false;
  bool started_ = false;  // the stream started playing, and no answer has said so since
  // Its answers can be taken at their word: the server says how much its sink holds, or it
  // has answered often enough since the stream started playing.
  bool settled_ = false;
  // Where the recent answers of a server that says nothing of its sink put the stream's frame
  // 0 on the monotonic clock.
  std::array<std::int64_t, 8> starts_{};
  std::size_t startCount_ = 0;
  std::int64_t firstPlayingNs_ = 0;
  std::uint64_t firstRead_ = 0;  // read by its first answer that said it plays
  bool readMoved_ = false;       // read more since
  bool saysItsSink_ = false;     // it has said how much its sink holds
  std::int64_t jitterPeakUs_ = 0;
  // Measured, each the most of the recent answers (it falls slowly, and rises at once): the
  // round trip, the way from here to the server, and the server's sink's lead.
  std::int64_t roundTripNs_ = 0;
  std::int64_t leastRoundTripNs_ = 0;
  std::int64_t transitNs_ = 0;
  std::uint64_t sinkLeadFrames_ = 0;
  std::uint64_t advanceFrames_ = 0;  // only grows while the stream is open
};

}  // namespace keyclack
