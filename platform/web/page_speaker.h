// The speaker of the page: runs placed on the frame line of the page's audio and sent to its
// AudioWorklet, and the trainer's clock read off the same frames, so the page and the sound
// never drift apart.
#pragma once

#include <cstdint>
#include <span>

#include "sound/speaker_device.h"
#include "sound/tick_time_line.h"

namespace keyclack {

// The page's audio as the speaker sees it. Its frame line is the audio clock (frames the
// worklet has rendered) while sound plays, and a silent clock at the same rate where the audio
// could not start or stopped; it never goes back. Trainer thread only.
class AudioLink {
 public:
  virtual ~AudioLink() = default;
  // Constant for the page's life.
  virtual std::uint32_t rateHz() = 0;
  virtual std::uint64_t framesNow() = 0;
  // How far ahead of framesNow() the worklet can still be told of a frame in time.
  virtual std::uint64_t marginFrames() = 0;
  // A run whose tick 0 falls on `startFrame`, with the segments known so far, ending at
  // `endFrame` unless extended; ends any run before it. Never blocks.
  virtual void beginRun(std::uint64_t startFrame, std::uint64_t endFrame,
                        std::span<const ToneSegment> segments) = 0;
  virtual void extendRun(const ToneSegment& segment, std::uint64_t endFrame) = 0;
  // The worklet drops what it still holds. Never blocks.
  virtual void endRun() = 0;
  // Sleeps until framesNow() has reached `frame`, or a while less; the caller looks again.
  virtual void sleepUntilFrame(std::uint64_t frame) = 0;
};

// Trainer thread only.
class PageSpeaker final : public SpeakerDevice, public TickClock {
 public:
  explicit PageSpeaker(AudioLink& link);

  // Tick 0 goes the link's margin ahead of now, and after whatever an earlier run ended
  // ahead still plays.
  void speakerOn(std::span<const ToneSegment> schedule) override;
  void speakerOff() override;
  // Refused once the clock is within the margin of the run's end.
  bool extendRun(const ToneSegment& segment) override;

  std::uint64_t ticksElapsed() override;
  void awaitTick(std::uint64_t tick) override;

 private:
  std::uint64_t frameOfTick(std::uint64_t tick) const;

  AudioLink& link_;
  const std::uint32_t rateHz_;
  bool extendable_ = false;
  std::uint64_t startFrame_ = 0;  // tick 0 of the current run
  std::uint64_t endTick_ = 0;     // where its schedule ends
  // The frame up to which sound has been promised: nothing new may start before it.
  std::uint64_t committedFrame_ = 0;
};

}  // namespace keyclack
