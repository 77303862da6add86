/*
 * Keeps one segment track for runs and the bell; each render call moves on the next frame, against
 * which late segments are counted and the bell is placed.
 */
#include "platform/web/run_renderer.h"

#include <algorithm>

namespace keyclack {

void RunRenderer::begin(std::uint64_t startFrame) {
  active_ = true;
  startFrame_ = startFrame;
}

void RunRenderer::append(std::span<const ToneSegment> segments) {
  if (!active_) return;
  for (const ToneSegment& segment : segments) {
    if (!track_.place(startFrame_, segment)) return;
    const std::uint64_t start = track_.last().startFrame;
    // With 256 as the next frame, a segment starting at 200 adds 56.
    if (start < nextFrame_) lateFrames_ += nextFrame_ - start;
  }
}

void RunRenderer::end() {
  active_ = false;
  track_.clear();
}

void RunRenderer::ringBell(std::uint64_t frame) {
  // A bell asked for at frame 100 when rendering has reached 256 starts at 256.
  const std::uint64_t from = std::max(frame, nextFrame_);
  track_.dropBefore(from);
  if (!track_.empty()) return;
  // The bell is no run: nothing is appended to it.
  track_.place(from, {0, kBellTicks - 1, kBellDivisor});
}

void RunRenderer::render(std::uint64_t firstFrame, std::span<float> out) {
  track_.render(firstFrame, out);
  nextFrame_ = firstFrame + out.size();
}

}  // namespace keyclack
