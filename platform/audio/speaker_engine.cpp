#include "platform/audio/speaker_engine.h"

#include <algorithm>

#include "platform/audio/wake_wait.h"
#include "platform/posix/monotonic_clock.h"
#include "sound/tick_time_line.h"

namespace keyclack {
namespace {

constexpr std::uint32_t kGenerationMask = (1u << 24) - 1;

// Whether generation `a` came before `b`, counting round the mailbox's 24 bits.
bool olderThan(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t distance = (b - a) & kGenerationMask;
  return distance != 0 && distance < (1u << 23);
}

void raiseMax(std::atomic<std::int64_t>& most, std::int64_t value) {
  std::int64_t seen = most.load(std::memory_order_relaxed);
  while (value > seen && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

std::int64_t earliest(std::int64_t a, std::int64_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

SpeakerEngine::SpeakerEngine(SpeakerMailbox& mailbox, std::span<PcmSink* const> sinks,
                             MonotonicClock& clock, int wakeFd)
    : mailbox_(mailbox), sinks_(sinks), clock_(clock), wakeFd_(wakeFd) {
  clockPoint_ = {0, clock_.nowNs(), kLineRateHz};
}

AudioCounters SpeakerEngine::counters() const {
  AudioCounters c;
  c.steps = steps_.load(std::memory_order_relaxed);
  c.deviceOpens = deviceOpens_.load(std::memory_order_relaxed);
  c.deviceFailures = deviceFailures_.load(std::memory_order_relaxed);
  c.underruns = underruns_.load(std::memory_order_relaxed);
  c.joins = joins_.load(std::memory_order_relaxed);
  c.deviceLive = deviceLive_.load(std::memory_order_relaxed);
  c.rateHz = rateHz_.load(std::memory_order_relaxed);
  c.maxAheadFrames = maxAheadFrames_.load(std::memory_order_relaxed);
  c.aheadFrameSum = aheadFrameSum_.load(std::memory_order_relaxed);
  c.aheadReports = aheadReports_.load(std::memory_order_relaxed);
  c.device = device_.load(std::memory_order_relaxed);
  return c;
}

std::int64_t SpeakerEngine::step() {
  steps_.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t now = clock_.nowNs();
  readControl(now);
  manageDevice(now);
  std::int64_t deadline = -1;
  if (runOn() && !anchored_) deadline = anchorRun(now);
  if (joining_) deadline = earliest(deadline, stepJoining(now));
  deadline = earliest(deadline, line_ == Line::Device ? stepDevice(now) : stepClock(now));
  // No device while a run is on: asked again soon.
  if (sink_ == nullptr && runOn() && !sinks_.empty() && everRefused_) {
    deadline = earliest(deadline, refusedNs_ + kRetryWhileRunMs * kNsPerMs);
  }
  mailbox_.publish(line_ == Line::Device ? TimeLinePoint{lastHeard_, now, layout_.rateHz}
                                         : clockPoint_);
  const bool sounds = line_ == Line::Device && anchored_ && phase_ != RunPhase::Off;
  soundEndNs_.store(sounds ? TimeLinePoint{lastHeard_, now, layout_.rateHz}.nsOf(
                                 endLine_ + sink_->heardAheadFrames())
                           : 0,
                    std::memory_order_relaxed);
  return deadline;
}

void SpeakerEngine::wait(std::int64_t deadlineNs, int wakeFd) {
  if (sink_ != nullptr) {
    sink_->wait(deadlineNs, wakeFd);
  } else {
    sleepUntilWoken(deadlineNs, wakeFd);
  }
}

void SpeakerEngine::closeDevice() {
  if (sink_ != nullptr) sink_->close();
  sink_ = nullptr;
  joining_ = false;
  modelKnown_ = false;
  if (line_ == Line::Device) {
    clockPoint_ = {lastHeard_, clock_.nowNs(), layout_.rateHz};
    line_ = Line::Clock;
  }
  deviceLive_.store(false, std::memory_order_relaxed);
  soundEndNs_.store(0, std::memory_order_relaxed);
}

bool SpeakerEngine::runOn() const {
  if (!runSeen_ || phase_ == RunPhase::Off) return false;
  return !(anchored_ && phase_ == RunPhase::Closed && lastHeard_ >= endLine_);
}

void SpeakerEngine::readControl(std::int64_t now) {
  // The control first: every segment of the run it names is in the mailbox by then.
  const RunControl control = mailbox_.control();
  if (runSeen_ && control.generation == generation_) {
    phase_ = control.phase;
    endTick_ = control.endTick;
    if (anchored_) endLine_ = lineOfTick(endTick_);
    takeSegments();
    return;
  }
  // A new start or a stop. What the run before it had written stays, up to its end.
  if (anchored_ && phase_ != RunPhase::Off) endLine_ = lineOfTick(endTick_);
  if (control.phase == RunPhase::Off && anchored_ && line_ == Line::Device) {
    if (!sink_->discardAhead()) {
      failOver(now);
    } else {
      cursor_ = writtenLine();
      endLine_ = std::min(endLine_, cursor_);
    }
  }
  runSeen_ = true;
  generation_ = control.generation;
  phase_ = control.phase;
  endTick_ = control.endTick;
  anchored_ = false;
  requestNs_ = mailbox_.startRequestNs();
  track_.clear();
  takeSegments();
}

void SpeakerEngine::takeSegments() {
  std::uint32_t generation = 0;
  ToneSegment segment;
  while (mailbox_.nextSegment(generation, segment)) {
    if (!olderThan(generation, generation_)) {
      // The run's own, once it is placed and as far as its end: one given beyond the end it
      // still waits, to join the run if the growth wins or to be passed over with the run.
      // A run not yet seen keeps its segments waiting too.
      if (generation != generation_ || !anchored_ || phase_ == RunPhase::Off) return;
      if (segment.lastTick >= endTick_ || !track_.place(tickZero_, segment)) return;
    }
    mailbox_.dropSegment();
  }
}

void SpeakerEngine::manageDevice(std::int64_t now) {
  if (sink_ != nullptr) {
    switch (sink_->state()) {
      case SinkState::Open:
        if (line_ == Line::Clock && !joining_) join(now);
        break;
      case SinkState::Opening:
        if (!runOn() && now - openAskedNs_ > kOpeningLimitMs * kNsPerMs) {
          sink_->close();
          sink_ = nullptr;
          deviceFailures_.fetch_add(1, std::memory_order_relaxed);
          openingGivenUp_ = true;
        }
        break;
      case SinkState::Refused:
        sink_->close();
        sink_ = nullptr;
        if (sinkIndex_ + 1 < sinks_.size()) {
          beginOpening(now, sinkIndex_ + 1);
        } else {
          deviceFailures_.fetch_add(1, std::memory_order_relaxed);
          everRefused_ = true;
          refusedNs_ = now;
        }
        break;
      case SinkState::Failed:
        failOver(now);
        break;
      case SinkState::Closed:
        sink_ = nullptr;
        break;
    }
  }
  // Sparingly between runs; often while one goes on, on the clock.
  const std::int64_t retryMs = anchored_ ? kRetryWhileRunMs : kRetryAfterRefusalMs;
  if (sink_ == nullptr && runOn() && !sinks_.empty() && !openingGivenUp_ &&
      (!everRefused_ || now - refusedNs_ >= retryMs * kNsPerMs)) {
    beginOpening(now, 0);
  }
  if (!runOn()) openingGivenUp_ = false;
  // A device kept open after its run, for a run that follows soon, is closed after a while.
  if (line_ == Line::Device && !runOn() && lastHeard_ >= endLine_ &&
      lastHeard_ - endLine_ >= static_cast<std::uint64_t>(kLingerMs) * layout_.rateHz / 1000) {
    closeDevice();
  }
}

void SpeakerEngine::beginOpening(std::int64_t now, std::size_t index) {
  sinkIndex_ = index;
  sink_ = sinks_[index];
  openAskedNs_ = now;
  sink_->open(kLineRateHz, wakeFd_);
  // A sink that answers at once is taken in this same step.
  const SinkState state = sink_->state();
  if (state == SinkState::Open) {
    join(now);
  } else if (state == SinkState::Refused || state == SinkState::Failed) {
    manageDevice(now);
  }
}

void SpeakerEngine::join(std::int64_t now) {
  const SinkLayout layout = sink_->layout();
  // A run on the clock at another rate keeps the clock to its end: its ticks are placed in
  // samples of that rate.
  if (anchored_ && layout.rateHz != clockPoint_.rateHz) return;
  layout_ = layout;
  deviceOpens_.fetch_add(1, std::memory_order_relaxed);
  device_.store(sink_->name(), std::memory_order_relaxed);
  deviceLive_.store(true, std::memory_order_relaxed);
  rateHz_.store(layout_.rateHz, std::memory_order_relaxed);
  sinkUnderruns_ = sink_->underruns();
  track_.setRate(layout_.rateHz);
  const std::uint64_t here = clockPoint_.sampleAt(now);
  lastHeard_ = std::max(lastHeard_, here);
  lastMovedNs_ = now;
  modelKnown_ = false;
  slipped_ = false;
  deviceLine_ = lastHeard_;
  deviceMovedNs_ = now;
  lineOffset_ =
      static_cast<std::int64_t>(lastHeard_) - static_cast<std::int64_t>(sink_->writtenFrames());
  cursor_ = writtenLine();
  if (anchored_ && runOn()) {
    // A run already on the clock: the device plays silence until it says where it plays, and
    // its frames are then placed where the clock has the line, so that the rest of the run
    // keeps its ticks.
    joins_.fetch_add(1, std::memory_order_relaxed);
    joining_ = true;
    joinedNs_ = now;
    track_.muteBefore(~std::uint64_t{0});
    stepJoining(now);
    return;
  }
  track_.muteBefore(cursor_);
  line_ = Line::Device;
}

std::int64_t SpeakerEngine::stepJoining(std::int64_t now) {
  refreshLayout();
  SinkPosition position;
  const bool known =
      sink_->position(position) && position.heardFrames > 0 && position.moving && position.settled;
  if (known) {
    // Frame `heardFrames` was heard at `atNs`: there the clock had the line at this sample.
    const std::uint64_t there = clockPoint_.sampleAt(position.atNs);
    lineOffset_ =
        static_cast<std::int64_t>(there) - static_cast<std::int64_t>(position.heardFrames);
    lastHeard_ = std::max(lastHeard_, clockPoint_.sampleAt(now));
    lastMovedNs_ = now;
    model_ = {clockPoint_.sampleAt(now), now, layout_.rateHz};
    modelKnown_ = true;
    modelSettled_ = true;
    deviceLine_ = model_.sample;
    deviceMovedNs_ = now;
    // What is written from here on is the run's; a tone already sounding stays silent.
    cursor_ = std::max(rewritableLine(), std::min(lastHeard_, writtenLine()));
    track_.muteBefore(cursor_);
    joining_ = false;
    line_ = Line::Device;
    return now;
  }
  // Silence enough to get it going and keep it fed meanwhile: it may have played as much as
  // the time since it opened, before it says so.
  const std::uint64_t written = sink_->writtenFrames();
  const std::uint64_t heard = std::max<std::uint64_t>(
      position.heardFrames, TimeLinePoint{0, joinedNs_, layout_.rateHz}.sampleAt(now));
  const std::uint64_t want = layout_.lowWaterFrames + layout_.silenceFrames;
  if (written < heard + layout_.lowWaterFrames || written == 0) {
    // Plain silence, not the schedule rendered muted: that would pass over its segments.
    std::fill(chunk_.begin(), chunk_.end(), std::int16_t{0});
    std::uint64_t at = written;
    // A sink with no limit of its own says so with the largest room: no sum with it.
    const std::uint64_t target =
        written + std::min(heard + want - std::min(heard + want, written), sink_->roomFrames());
    while (at < target) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(target - at, chunk_.size()));
      if (!sink_->write(at, std::span<const std::int16_t>(chunk_.data(), count))) {
        failOver(now);
        return now;
      }
      at += count;
    }
    cursor_ = writtenLine();
  }
  return now + kJoinLookMs * kNsPerMs;
}

void SpeakerEngine::refreshLayout() {
  // What is written ahead follows what the device measures of itself; the rate stays.
  const SinkLayout now = sink_->layout();
  layout_.lowWaterFrames = now.lowWaterFrames;
  layout_.mostAheadFrames = now.mostAheadFrames;
}

void SpeakerEngine::failOver(std::int64_t now) {
  deviceFailures_.fetch_add(1, std::memory_order_relaxed);
  if (sink_ != nullptr) sink_->close();
  sink_ = nullptr;
  joining_ = false;
  deviceLive_.store(false, std::memory_order_relaxed);
  if (line_ == Line::Device) {
    // The line goes on on the clock from where the device's line has it now (or, before the
    // device was heard playing, from where it was last heard moving): ticks that a hung
    // device held up fall at once, and later ones where they would have.
    clockPoint_ =
        modelKnown_ ? TimeLinePoint{std::max(lastHeard_, model_.sampleAt(now)), now, layout_.rateHz}
                    : TimeLinePoint{lastHeard_, lastMovedNs_, layout_.rateHz};
    lastHeard_ = clockPoint_.sampleAt(now);
    line_ = Line::Clock;
  }
  modelKnown_ = false;
  // A server that froze may come back: it is asked again at once, and joins at a next tone.
  if (runOn() && !sinks_.empty()) beginOpening(now, 0);
}

std::int64_t SpeakerEngine::anchorRun(std::int64_t now) {
  std::uint64_t tickZero = 0;
  if (line_ == Line::Device) {
    tickZero = std::max({rewritableLine(), endLine_, lastHeard_});
    cursor_ = std::min(cursor_, tickZero);
  } else {
    const SinkState state = sink_ != nullptr ? sink_->state() : SinkState::Closed;
    // The sink's answer can arrive in this very look, after this step has managed the
    // device, and nothing would wake the engine for it again: the step is taken again at
    // once, so an open device takes the run from its first tone.
    if (sink_ != nullptr && state != SinkState::Opening && !joining_) return now;
    // A fresh start gives its device a moment to open before the clock takes the run.
    if (state == SinkState::Opening && openAskedNs_ >= requestNs_ &&
        now - requestNs_ < kOpenGraceMs * kNsPerMs) {
      return requestNs_ + kOpenGraceMs * kNsPerMs;
    }
    tickZero = std::max(clockPoint_.sampleAt(requestNs_), endLine_);
  }
  anchored_ = true;
  tickZero_ = tickZero;
  endLine_ = lineOfTick(endTick_);
  takeSegments();
  mailbox_.publishAnchor(generation_, tickZero_);
  return -1;
}

std::uint64_t SpeakerEngine::heardLine(std::int64_t now) {
  SinkPosition position;
  if (sink_->position(position) && position.heardFrames > 0) {
    auto frames = static_cast<std::int64_t>(position.heardFrames) + lineOffset_;
    std::int64_t atNs = position.atNs;
    if (position.moving && atNs > now) {
      // Read after the step began (this thread held up in between): taken back to the step's
      // time, or the device would look ahead of its line by the delay, and slipped.
      frames -= static_cast<std::int64_t>(TimeLinePoint{0, now, layout_.rateHz}.sampleAt(atNs));
      atNs = now;
    }
    const TimeLinePoint point{static_cast<std::uint64_t>(std::max<std::int64_t>(0, frames)), atNs,
                              layout_.rateHz};
    const std::uint64_t device = position.moving ? point.sampleAt(now) : point.sample;
    // Only a device heard going on moves the line: one that says it plays but stands still
    // leaves the line going on as it was.
    const bool advanced = device > deviceLine_;
    if (device > deviceLine_) {
      deviceLine_ = device;
      deviceMovedNs_ = now;
    }
    const auto slip = static_cast<std::int64_t>(layout_.rateHz) * sink_->jitterUs() / 1'000'000;
    if (!modelKnown_) {
      if (position.moving) {
        model_ = {device, now, layout_.rateHz};
        modelKnown_ = true;
        modelSettled_ = position.settled;
      } else {
        lastHeard_ = std::max(lastHeard_, std::min(device, writtenLine()));
      }
    } else {
      const auto off =
          static_cast<std::int64_t>(device) - static_cast<std::int64_t>(model_.sampleAt(now));
      if (!position.settled || !modelSettled_) {
        // Not yet to be taken at its word, or the line so far came from what was not: followed,
        // whichever way it went. The first settled word is no slip.
        if (position.moving) {
          model_ = {device, now, layout_.rateHz};
          modelSettled_ = position.settled;
        }
      } else if (std::llabs(off) <= slip || !runOn() || !anchored_) {
        // Close: the line follows the device, and so its clock.
        if (position.moving && advanced) model_ = {device, now, layout_.rateHz};
      } else if (position.moving && advanced) {
        slipped_ = true;
      }
      // A device that stands still, or says nothing, leaves the line going on as it was.
    }
  }
  const std::uint64_t line = modelKnown_ ? model_.sampleAt(now) : lastHeard_;
  // The line stops where what is written ends while the device could take more: it ran dry,
  // and more is written at once. One that takes nothing more is stuck (ALSA through a frozen
  // server says it has played all it holds), and the line goes on without it.
  const bool stuck = modelKnown_ && sink_->roomFrames() == 0;
  const std::uint64_t heard = stuck ? line : std::min(line, writtenLine());
  if (heard > lastHeard_) {
    lastHeard_ = heard;
    lastMovedNs_ = now;
  }
  return lastHeard_;
}

std::uint64_t SpeakerEngine::writtenLine() const {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(sink_->writtenFrames()) +
                                    lineOffset_);
}

std::uint64_t SpeakerEngine::rewritableLine() const {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(sink_->rewritableFrom()) +
                                    lineOffset_);
}

std::uint64_t SpeakerEngine::lineOfTick(std::uint64_t tick) const {
  const std::uint32_t rate = line_ == Line::Device ? layout_.rateHz : clockPoint_.rateHz;
  return tickZero_ + tickEdgeOffsetSamples(tick, rate);
}

std::int64_t SpeakerEngine::stepDevice(std::int64_t now) {
  refreshLayout();
  const std::uint64_t heard = heardLine(now);
  // Whatever the device says of itself, one that has stopped playing while a run is on, or
  // plays off the line, must not hold or move the time line: the run goes on on the clock,
  // and the device joins it again where the line is.
  const std::int64_t stillSince = std::min(deviceMovedNs_, lastMovedNs_);
  if (slipped_ || (runOn() && now - stillSince > kStillMs * kNsPerMs)) {
    slipped_ = false;
    failOver(now);
    return stepClock(now);
  }
  const std::uint64_t underruns = sink_->underruns();
  if (underruns != sinkUnderruns_) {
    underruns_.fetch_add(underruns - sinkUnderruns_, std::memory_order_relaxed);
    sinkUnderruns_ = underruns;
  }
  const std::uint64_t lowWater = layout_.lowWaterFrames;
  const bool open = anchored_ && phase_ == RunPhase::Open;
  // Everything known is written and the device would soon run dry: the run ends there, unless
  // it has just grown.
  if (open && cursor_ >= endLine_ && cursor_ < heard + lowWater) {
    if (mailbox_.closeRun(generation_, endTick_)) {
      phase_ = RunPhase::Closed;
    } else {
      readControl(now);
      if (line_ != Line::Device) return stepClock(now);
    }
  }
  const bool stillOpen = anchored_ && phase_ == RunPhase::Open;
  const std::uint64_t most = heard + layout_.mostAheadFrames;
  std::uint64_t target = cursor_;
  if (stillOpen) {
    target = std::min(endLine_, most);
  } else {
    std::uint64_t want = anchored_ ? endLine_ : 0;  // a closed run's rest, then silence
    if (cursor_ < heard + lowWater) want = std::max(want, heard + lowWater + layout_.silenceFrames);
    target = std::min(std::max(want, cursor_), most);
  }
  // No more than the device has room for: a write never waits for it.
  const std::uint64_t room = sink_->roomFrames();
  const std::uint64_t written = writtenLine();
  const bool roomShort = target > written && target - written > room;
  if (roomShort) target = written + room;
  if (target > cursor_ && !renderTo(target)) {
    failOver(now);
    return stepClock(now);
  }
  if (anchored_ && phase_ != RunPhase::Off && heard < endLine_) noteAhead(cursor_, heard);

  const TimeLinePoint here{heard, now, layout_.rateHz};
  std::int64_t deadline = -1;
  if (stillOpen && cursor_ < endLine_) {
    // More is known than fits: top up once half of what is written has been heard, or,
    // where the device had less room than it said, a moment later.
    deadline =
        roomShort
            ? std::max(here.nsOf(heard + (cursor_ - std::min(cursor_, heard)) / 2),
                       now + kRoomLookMs * kNsPerMs)
            : here.nsOf(cursor_ - std::min<std::uint64_t>(cursor_, layout_.mostAheadFrames / 2));
  }
  // Before what is written runs low: the run's end, or more silence. A device short of room
  // is waited for as above, however low it is.
  if (!roomShort)
    deadline = earliest(deadline, here.nsOf(cursor_ > lowWater ? cursor_ - lowWater : 0));
  if (runOn() && anchored_ && heard < endLine_) {
    deadline = earliest(deadline, now + kLookMs * kNsPerMs);
  }
  if (!runOn()) {
    deadline = earliest(deadline, here.nsOf(endLine_ + static_cast<std::uint64_t>(kLingerMs) *
                                                           layout_.rateHz / 1000));
  }
  // Never a tight loop, whatever the device reports.
  return std::max(deadline, now + kNsPerMs);
}

std::int64_t SpeakerEngine::stepClock(std::int64_t now) {
  const std::uint64_t heard = clockPoint_.sampleAt(now);
  lastHeard_ = std::max(lastHeard_, heard);
  lastMovedNs_ = now;
  if (anchored_ && phase_ == RunPhase::Open && heard > endLine_ &&
      mailbox_.closeRun(generation_, endTick_)) {
    phase_ = RunPhase::Closed;
  }
  track_.dropBefore(heard);
  takeSegments();
  if (anchored_ && phase_ == RunPhase::Open) return clockPoint_.nsOf(endLine_ + 1);
  return -1;
}

bool SpeakerEngine::renderTo(std::uint64_t targetLine) {
  while (cursor_ < targetLine) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(targetLine - cursor_, chunk_.size()));
    const std::span<std::int16_t> out(chunk_.data(), count);
    renderInto(cursor_, out);
    const auto frame = static_cast<std::uint64_t>(static_cast<std::int64_t>(cursor_) - lineOffset_);
    if (!sink_->write(frame, out)) return false;
    cursor_ += count;
  }
  return true;
}

void SpeakerEngine::renderInto(std::uint64_t fromLine, std::span<std::int16_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = fromLine + done;
    track_.dropBefore(at);
    takeSegments();
    // A full track is rendered no further than it holds, and then takes more.
    std::size_t count = out.size() - done;
    if (track_.full()) count = std::min<std::uint64_t>(count, track_.last().endFrame - at);
    track_.render(at, out.subspan(done, count));
    done += count;
  }
}

void SpeakerEngine::noteAhead(std::uint64_t written, std::uint64_t heard) {
  const auto ahead = static_cast<std::int64_t>(written - std::min(written, heard));
  raiseMax(maxAheadFrames_, ahead);
  aheadFrameSum_.fetch_add(ahead, std::memory_order_relaxed);
  aheadReports_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace keyclack
