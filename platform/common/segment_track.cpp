/*
 * Keeps the placed segments in a ring, oldest first, and renders by cutting the output into
 * stretches of one divisor each. place appends at the tail while rendering drops what has ended
 * from the head, so segments must be placed in time order.
 */
#include "platform/common/segment_track.h"

#include <algorithm>

#include "sound/tick_time_line.h"

namespace keyclack {

void SegmentTrack::setRate(std::uint32_t rateHz) {
  if (rateHz != rateHz_) clear();
  rateHz_ = rateHz;
  tone_.setRate(rateHz);
  // tone_.setRate has ended the tone, so 0 here makes the next render hand over even the same
  // divisor again.
  toneDivisor_ = 0;
}

bool SegmentTrack::place(std::uint64_t tickZeroFrame, const ToneSegment& segment) {
  if (full()) return false;
  // lastTick is inclusive: the end is the edge of the tick after it, so a segment that starts on
  // that tick follows without gap or overlap.
  ring_[(head_ + count_) % kMostSegments] = {
      tickZeroFrame + tickEdgeOffsetSamples(segment.firstTick, rateHz_),
      tickZeroFrame + tickEdgeOffsetSamples(segment.lastTick + 1, rateHz_), segment.divisor};
  ++count_;
  return true;
}

void SegmentTrack::dropBefore(std::uint64_t frame) {
  while (count_ > 0 && ring_[head_].endFrame <= frame) {
    head_ = (head_ + 1) % kMostSegments;
    --count_;
  }
}

void SegmentTrack::clear() {
  head_ = 0;
  count_ = 0;
}

void SegmentTrack::render(std::uint64_t firstFrame, std::span<std::int16_t> out) {
  renderSamples(firstFrame, out);
}

void SegmentTrack::render(std::uint64_t firstFrame, std::span<float> out) {
  renderSamples(firstFrame, out);
}

template <typename Sample>
void SegmentTrack::renderSamples(std::uint64_t firstFrame, std::span<Sample> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = firstFrame + done;
    dropBefore(at);
    std::uint64_t until = firstFrame + out.size();
    std::uint32_t divisor = 0;
    if (count_ > 0) {
      // The first segment left holds `at`, or starts after it: a hole, or the time before a
      // run's tick 0, is silence.
      const Placed& next = ring_[head_];
      if (at < next.startFrame) {
        until = std::min(until, next.startFrame);
      } else {
        until = std::min(until, next.endFrame);
        if (next.startFrame >= muteBefore_) divisor = next.divisor;
      }
    }
    if (divisor != toneDivisor_) {
      tone_.setDivisor(divisor);
      toneDivisor_ = divisor;
    }
    // Never 0: dropBefore has left a head segment that ends after `at`, so each pass moves on.
    const auto length = static_cast<std::size_t>(until - at);
    tone_.renderInto(out.subspan(done, length));
    done += length;
  }
}

}  // namespace keyclack
