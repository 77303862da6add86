// The worklet's side of the page's speaker: the runs it is sent, placed on the audio frame
// line and rendered by the same segment track and tone as the Linux build's. A pure object:
// frames and segments in, samples out.
#pragma once

#include <cstdint>
#include <span>

#include "platform/common/segment_track.h"
#include "sound/speaker_device.h"

namespace keyclack {

// The audio thread only (the worklet's one thread). Never allocates after construction.
class RunRenderer {
 public:
  // The console bell: about 896 Hz for about a fifth of a second, when no run sounds.
  static constexpr std::uint16_t kBellDivisor = 1331;
  static constexpr std::uint64_t kBellTicks = 116;

  explicit RunRenderer(std::uint32_t rateHz) : track_(rateHz) {}

  // A run whose tick 0 falls on `startFrame`, at or after the end of what an earlier run
  // still has to play, which plays on.
  void begin(std::uint64_t startFrame);
  // The run's next segments; any beyond what the track holds are dropped.
  void append(std::span<const ToneSegment> segments);
  // Nothing more sounds of anything it was sent.
  void end();
  // The bell from `frame` on, unless a run is sounding.
  void ringBell(std::uint64_t frame);

  // Frames [firstFrame, firstFrame + out.size()), as samples from -1 to 1. Each call goes
  // on from where the one before ended.
  void render(std::uint64_t firstFrame, std::span<float> out);

  // Frames that were due to sound before the worklet was told of them: a margin too small.
  std::uint64_t lateFrames() const { return lateFrames_; }
  std::uint32_t rateHz() const { return track_.rateHz(); }

 private:
  SegmentTrack track_;
  bool active_ = false;
  std::uint64_t startFrame_ = 0;  // tick 0 of the run that segments are appended to
  std::uint64_t nextFrame_ = 0;   // the first frame the next render call covers
  std::uint64_t lateFrames_ = 0;
};

}  // namespace keyclack
