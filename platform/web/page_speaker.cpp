#include "platform/web/page_speaker.h"

#include <algorithm>

namespace keyclack {

PageSpeaker::PageSpeaker(AudioLink& link) : link_(link), rateHz_(link.rateHz()) {}

void PageSpeaker::speakerOn(std::span<const ToneSegment> schedule) {
  if (extendable_) speakerOff();
  startFrame_ = std::max(link_.framesNow() + link_.marginFrames(), committedFrame_);
  endTick_ = schedule.empty() ? 0 : schedule.back().lastTick + 1;
  committedFrame_ = frameOfTick(endTick_);
  extendable_ = true;
  link_.beginRun(startFrame_, committedFrame_, schedule);
}

void PageSpeaker::speakerOff() {
  extendable_ = false;
  committedFrame_ = std::min(committedFrame_, link_.framesNow());
  link_.endRun();
}

bool PageSpeaker::extendRun(const ToneSegment& segment) {
  if (!extendable_) return false;
  if (link_.framesNow() + link_.marginFrames() >= committedFrame_) {
    // Too late to tell the worklet: the run ends where it was told to, and still plays there.
    extendable_ = false;
    return false;
  }
  endTick_ = segment.lastTick + 1;
  committedFrame_ = frameOfTick(endTick_);
  link_.extendRun(segment, committedFrame_);
  return true;
}

std::uint64_t PageSpeaker::ticksElapsed() {
  const std::uint64_t now = link_.framesNow();
  return now > startFrame_ ? ticksWithin(now - startFrame_, rateHz_) : 0;
}

void PageSpeaker::awaitTick(std::uint64_t tick) {
  // Tick k has fallen once the frame of its edge has been rendered.
  const std::uint64_t frame = frameOfTick(tick) + 1;
  while (link_.framesNow() < frame) link_.sleepUntilFrame(frame);
}

std::uint64_t PageSpeaker::frameOfTick(std::uint64_t tick) const {
  return startFrame_ + tickEdgeOffsetSamples(tick, rateHz_);
}

}  // namespace keyclack
