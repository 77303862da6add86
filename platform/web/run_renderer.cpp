/*
 * Turns tone segments into samples for consecutive blocks of audio. append() places segments on
 * absolute frames in a ring, and render() plays them from the head and records in nextFrame_ where
 * it stopped, which later calls use to count late frames and to place the bell.
 */
#include "platform/web/run_renderer.h"

#include <algorithm>

#include "sound/tick_time_line.h"

namespace keyclack {

RunRenderer::RunRenderer(std::uint32_t rateHz) : rateHz_(rateHz), tone_(rateHz) {}

void RunRenderer::begin(std::uint64_t startFrame) {
  active_ = true;
  startFrame_ = startFrame;
}

bool RunRenderer::append(const ToneSegment& segment) {
  if (!active_ || count_ == kMostSegments) return false;
  // The end is exclusive, the edge after the last tick: ticks 0-4 end where tick 5 starts, so
  // adjoining segments leave no gap.
  const Placed placed{startFrame_ + tickEdgeOffsetSamples(segment.firstTick, rateHz_),
                      startFrame_ + tickEdgeOffsetSamples(segment.lastTick + 1, rateHz_),
                      segment.divisor};
  ring_[(head_ + count_) % kMostSegments] = placed;
  ++count_;
  if (placed.start < nextFrame_) lateFrames_ += nextFrame_ - placed.start;
  return true;
}

void RunRenderer::end() {
  active_ = false;
  head_ = 0;
  count_ = 0;
  headSounding_ = false;
  tone_.setDivisor(0);
}

void RunRenderer::ringBell(std::uint64_t frame) {
  // Segments still queued take precedence, and the bell is dropped.
  if (count_ > 0) return;
  begin(std::max(frame, nextFrame_));
  append({0, kBellTicks - 1, kBellDivisor});
  active_ = false;  // the bell is no run: nothing is appended to it
}

void RunRenderer::render(std::uint64_t firstFrame, std::span<float> out) {
  std::uint64_t frame = firstFrame;
  std::size_t done = 0;
  while (done < out.size()) {
    // A segment that has ended gives way to the next.
    while (count_ > 0 && ring_[head_].end <= frame) {
      head_ = (head_ + 1) % kMostSegments;
      --count_;
      // Makes the next segment set its own divisor when it starts.
      headSounding_ = false;
      if (count_ == 0) tone_.setDivisor(0);
    }
    std::uint64_t until = firstFrame + out.size();
    if (count_ > 0) {
      const Placed& head = ring_[head_];
      if (frame >= head.start) {
        if (!headSounding_) {
          tone_.setDivisor(head.divisor);
          headSounding_ = true;
        }
        until = std::min(until, head.end);
      } else {
        // Before a run's tick 0, or between runs: the speaker is off.
        tone_.setDivisor(0);
        until = std::min(until, head.start);
      }
    }
    // The piece stops at the next segment edge, so the divisor is constant within it. Here `until`
    // is always past `frame`, since ended segments are already gone.
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>({until - frame, scratch_.size(), out.size() - done}));
    tone_.renderInto(std::span<std::int16_t>(scratch_.data(), length));
    for (std::size_t i = 0; i < length; ++i) {
      out[done + i] = static_cast<float>(scratch_[i]) / 32768.0f;
    }
    done += length;
    frame += length;
  }
  nextFrame_ = frame;
}

}  // namespace keyclack
