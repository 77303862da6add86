// ALSA's `default` PCM as a PcmSink: non-blocking, so a frozen sound server cannot hang the
// audio thread. Opening and closing can block inside the server's client library for as long
// as the server is frozen, so a helper thread of the sink does both, started at the first
// opening; the audio thread only looks at what it has done, and is woken when it is. The
// library itself is loaded at the first opening too. Every member is for the audio thread
// only.
#pragma once

#include <array>
#include <memory>

#include "platform/audio/pcm_sink.h"

struct _snd_pcm;

namespace keyclack {

class AlsaPcmSink final : public PcmSink {
 public:
  // The longest period whose silence, written ahead by two periods and a third on its way,
  // still lets a tone queued after a pause start within 20 ms; the buffer takes what the
  // schedule fixes ahead.
  static constexpr int kPeriodUs = 5000;
  static constexpr int kBufferMs = 500;
  // Heard frames that have not moved for this long while frames wait: the device is frozen.
  static constexpr int kFrozenMs = 500;
  // What the device says is settled once, from its first take on, it has held this long to
  // within kSteadyUs, or the device has played this long at all.
  static constexpr int kSettleMs = 30;
  static constexpr int kSteadyUs = 500;
  static constexpr int kMostSettleMs = 300;
  static constexpr int kJitterMs = 20;

  AlsaPcmSink();
  ~AlsaPcmSink() override;
  AlsaPcmSink(const AlsaPcmSink&) = delete;
  AlsaPcmSink& operator=(const AlsaPcmSink&) = delete;

  void open(std::uint32_t rateHz, int wakeFd) override;
  SinkState state() override;
  void close() override;
  SinkLayout layout() const override { return layout_; }
  bool position(SinkPosition& out) override;
  std::uint64_t writtenFrames() const override { return written_; }
  std::uint64_t rewritableFrom() override;
  std::uint64_t roomFrames() override;
  bool write(std::uint64_t atFrame, std::span<const std::int16_t> frames) override;
  bool discardAhead() override;
  void wait(std::int64_t deadlineNs, int wakeFd) override;
  std::uint64_t underruns() const override { return underruns_; }
  // Through the server's plugin, where it was first taken to play can be off by some ten
  // milliseconds, and it is found out later.
  std::int64_t jitterUs() const override { return kJitterMs * 1000; }
  const char* name() const override { return "alsa"; }

 private:
  struct Helper;
  bool recover(long error);
  // The device starts afresh from what is written now: nothing of it taken yet.
  void prepared();
  // Moves heard_ on by what the device says is still to play.
  bool updateHeard();

  std::shared_ptr<Helper> helper_;  // shared with the helper thread, which may outlive us

  _snd_pcm* pcm_ = nullptr;
  SinkState state_ = SinkState::Closed;
  std::uint64_t request_ = 0;
  SinkLayout layout_{};
  std::uint32_t periodFrames_ = 0;
  std::uint32_t bufferFrames_ = 0;
  bool rewinds_ = false;  // what is written and not taken can be written over
  std::uint64_t written_ = 0;
  std::uint64_t underruns_ = 0;
  std::uint64_t heard_ = 0;
  std::uint64_t waiting_ = 0;     // written and not heard, by what it says
  std::uint64_t preparedAt_ = 0;  // written_ when the device was last prepared
  bool taken_ = false;            // the device has taken frames since
  std::int64_t heardMovedNs_ = 0;
  // When the stream's first frame was heard, by what it says, and since when it has said so.
  bool steady_ = false;
  std::int64_t startNs_ = 0;
  std::int64_t steadySinceNs_ = 0;
  std::int64_t knownSinceNs_ = 0;  // since when it has played and taken frames
};

}  // namespace keyclack
