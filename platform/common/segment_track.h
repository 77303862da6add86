// The schedule's segments placed on a frame line, and the tone they sound there: what a
// speaker that renders ahead holds between the schedule and its samples. The Linux build's
// audio engine and the page's worklet each keep one on their audio thread. A pure object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/common/tone_renderer.h"
#include "sound/speaker_device.h"

namespace keyclack {

// The audio thread only. Never allocates, never blocks.
class SegmentTrack {
 public:
  // Frames [startFrame, endFrame) sound `divisor`.
  struct Placed {
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;
    std::uint16_t divisor = kSilenceDivisor;
  };
  // Far more than a run has ahead of the frame rendered (the tone queue holds no more than
  // ToneOutput::kMostElements), so that a device that fell behind by hundreds keeps them.
  static constexpr std::size_t kMostSegments = 512;

  explicit SegmentTrack(std::uint32_t rateHz) : rateHz_(rateHz), tone_(rateHz) {}

  std::uint32_t rateHz() const { return rateHz_; }
  // The tone ends; what was placed at another rate is forgotten.
  void setRate(std::uint32_t rateHz);

  // Segment `segment` of a run whose tick 0 falls on frame `tickZeroFrame`, with each edge on
  // its exact frame, after every segment placed before it. False, and nothing placed, when
  // kMostSegments are placed.
  bool place(std::uint64_t tickZeroFrame, const ToneSegment& segment);
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kMostSegments; }
  // The segment placed last; not when empty.
  const Placed& last() const { return ring_[(head_ + count_ - 1) % kMostSegments]; }

  // Forgets the segments that end at or before `frame`.
  void dropBefore(std::uint64_t frame);
  // Forgets every segment; the tone stops at the next frame rendered.
  void clear();
  // A segment that starts before `frame` sounds as silence: a device that joins a run while
  // a tone sounds does not start it part way.
  void muteBefore(std::uint64_t frame) { muteBefore_ = frame; }

  // Frames [firstFrame, firstFrame + out.size()): each segment's tone where it lies, silence
  // elsewhere. The segments that end before them are forgotten. The tone goes on from where
  // the call before left it, whatever frame this one starts at.
  void render(std::uint64_t firstFrame, std::span<std::int16_t> out);
  void render(std::uint64_t firstFrame, std::span<float> out);

 private:
  template <typename Sample>
  void renderSamples(std::uint64_t firstFrame, std::span<Sample> out);

  std::uint32_t rateHz_;
  ToneRenderer tone_;
  std::uint32_t toneDivisor_ = 0;  // what the tone renderer was last given; 0: off
  std::array<Placed, kMostSegments> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t muteBefore_ = 0;
};

}  // namespace keyclack
