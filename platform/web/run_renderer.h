// The worklet's side of the page's speaker: the runs it is sent, rendered on the audio
// frame line with every tick edge on its exact sample, in the same band-limited tone as the
// terminal build. A pure object: frames and segments in, samples out.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/common/tone_renderer.h"
#include "sound/speaker_device.h"

namespace keyclack {

// The audio thread only (the worklet's one thread). Never allocates after construction.
class RunRenderer {
 public:
  // More than the tone queue can ever have ahead of the tick now sounding.
  static constexpr std::size_t kMostSegments = 64;
  // The console bell: about 896 Hz for about a fifth of a second, when no run sounds.
  static constexpr std::uint16_t kBellDivisor = 1331;
  static constexpr std::uint64_t kBellTicks = 116;

  explicit RunRenderer(std::uint32_t rateHz);

  // A run whose tick 0 falls on `startFrame`, at or after the end of what an earlier run
  // still has to play, which plays on.
  void begin(std::uint64_t startFrame);
  // The run's next segment; false (and dropped) when kMostSegments are waiting.
  bool append(const ToneSegment& segment);
  // Nothing more sounds of anything it was sent.
  void end();
  // The bell from `frame` on, unless a run is sounding.
  void ringBell(std::uint64_t frame);

  // Frames [firstFrame, firstFrame + out.size()), as samples from -1 to 1. Each call goes
  // on from where the one before ended.
  void render(std::uint64_t firstFrame, std::span<float> out);

  // Frames that were due to sound before the worklet was told of them: a margin too small.
  std::uint64_t lateFrames() const { return lateFrames_; }
  std::uint32_t rateHz() const { return rateHz_; }

 private:
  // A segment placed on the frame line: frames [start, end).
  struct Placed {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint16_t divisor = kSilenceDivisor;
  };

  std::uint32_t rateHz_;
  ToneRenderer tone_;
  bool active_ = false;
  std::uint64_t startFrame_ = 0;  // tick 0 of the run that segments are appended to
  std::array<Placed, kMostSegments> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // The head segment's divisor has been handed to the tone renderer.
  bool headSounding_ = false;
  std::uint64_t nextFrame_ = 0;  // the first frame the next render call covers
  std::uint64_t lateFrames_ = 0;
  std::array<std::int16_t, 128> scratch_{};
};

}  // namespace keyclack
