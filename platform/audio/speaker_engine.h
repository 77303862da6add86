// The audio thread's work, without a thread of its own: AudioSpeaker's thread steps it for
// real, tests step it against fake sinks and a fake clock.
//
// It reads the schedule from the mailbox and writes every sample the schedule fixes as soon as
// it knows it, keeps the time line (the device's samples heard, or the monotonic clock where
// no device plays) and publishes it back. It never calls up into the tone output.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/speaker_mailbox.h"
#include "platform/audio/time_line.h"
#include "platform/common/segment_track.h"

namespace keyclack {

// Figures for benchmarks and tests; a snapshot, each field read on its own.
struct AudioCounters {
  std::uint64_t steps = 0;           // rounds of work on the audio thread
  std::uint64_t deviceOpens = 0;     // successful opens of a device
  std::uint64_t deviceFailures = 0;  // refused opens, and failures while open
  std::uint64_t underruns = 0;       // the device ran dry
  std::uint64_t joins = 0;           // a device that took over a run already on the clock
  bool deviceLive = false;           // a device is open now
  std::uint32_t rateHz = 0;          // rate of the time line now
  // Frames written but not yet heard, after each write while a run was on.
  std::int64_t maxAheadFrames = -1;
  std::int64_t aheadFrameSum = 0;
  std::uint64_t aheadReports = 0;
  const char* device = nullptr;  // the device open now or last ("pulse", "alsa"); null: none yet
};

class SpeakerEngine {
 public:
  static constexpr std::uint32_t kLineRateHz = 48000;
  // A fresh start waits this long for its device to open before its time line starts on the
  // clock; a device that opens later joins the run at its next tone. The page waits up to
  // seconds (kStartTimeoutMs in platform/web/site/audio.js): there the browser decides when
  // sound may start, and nothing joins a run later.
  static constexpr std::int64_t kOpenGraceMs = 60;
  // The device stays open this long after a run, so that the run that soon follows (the next
  // character, the next answer's verdict) finds it open; then it is closed, and an idle
  // trainer costs nothing. The page keeps its audio as long, for the same reason.
  static constexpr std::int64_t kLingerMs = 1500;
  // A device that refused is asked again at a run start this long after, not before; while a
  // run is on, this often, so that a server that comes back is used from its next tone.
  static constexpr std::int64_t kRetryAfterRefusalMs = 5000;
  static constexpr std::int64_t kRetryWhileRunMs = 50;
  // An opening that has had no answer for this long once no run is on is given up until the
  // next run. While a run is on it is waited for however long: a frozen server answers once
  // it goes on, and is used from then.
  static constexpr std::int64_t kOpeningLimitMs = 10000;
  // A device that joins a run on the clock is looked at this often until it says where it
  // plays, so that its frames are placed on the line from its first tone.
  static constexpr std::int64_t kJoinLookMs = 2;
  // While a run sounds the device is looked at at least this often, so that one that froze
  // is noticed, and the run goes on on the clock.
  static constexpr std::int64_t kLookMs = 250;
  // A device heard standing still this long while a run is on has failed. Twice the page's
  // kStallMs: a sound server on a loaded machine, or a far one, can leave its answers unmoved
  // for half a second and go on, where the page's audio clock is the browser's own thread.
  static constexpr std::int64_t kStillMs = 600;
  // A device that has no room for what it said it had is looked at again this often.
  static constexpr std::int64_t kRoomLookMs = 5;

  // Sinks are tried in order at each opening; a sink that is there but does not answer ends
  // the try, since the ones after it most likely reach the same server. All must outlive
  // the engine.
  // `wakeFd`: what a sink whose answers come from a thread of its own writes to (-1: none).
  SpeakerEngine(SpeakerMailbox& mailbox, std::span<PcmSink* const> sinks, MonotonicClock& clock,
                int wakeFd = -1);

  // Audio thread: one round of work. Answers the monotonic time by which to step again;
  // negative: only once woken.
  std::int64_t step();
  // Audio thread: sleeps until `deadlineNs`, a wake-up on `wakeFd`, or news from a device.
  void wait(std::int64_t deadlineNs, int wakeFd);
  // Audio thread only, or once it has ended: close any device at once.
  void closeDevice();

  AudioCounters counters() const;  // any thread
  // Any thread: when the device will have sounded the end of the run that ended last, on the
  // monotonic clock; 0 where nothing of it is left to sound, or it was stopped.
  std::int64_t soundEndNs() const { return soundEndNs_.load(std::memory_order_relaxed); }

 private:
  enum class Line : std::uint8_t { Clock, Device };

  // Moves the run's segments from the mailbox onto the track, as far as they are placed.
  void takeSegments();
  void readControl(std::int64_t now);
  void manageDevice(std::int64_t now);
  void beginOpening(std::int64_t now, std::size_t index);
  void join(std::int64_t now);
  // A device joining a run on the clock: silence until it says where it plays, then the line
  // is the device's, placed where the clock had it.
  std::int64_t stepJoining(std::int64_t now);
  void refreshLayout();
  void failOver(std::int64_t now);
  // Places the new run's tick 0, or answers when to try again (a device still opening).
  std::int64_t anchorRun(std::int64_t now);
  std::int64_t stepDevice(std::int64_t now);
  std::int64_t stepClock(std::int64_t now);
  bool renderTo(std::uint64_t targetLine);
  void renderInto(std::uint64_t fromLine, std::span<std::int16_t> out);
  std::uint64_t heardLine(std::int64_t now);
  std::uint64_t writtenLine() const;
  std::uint64_t rewritableLine() const;
  std::uint64_t lineOfTick(std::uint64_t tick) const;
  // A run has been started and has not ended: not stopped, and not past its closed end.
  bool runOn() const;
  void noteAhead(std::uint64_t written, std::uint64_t heard);

  SpeakerMailbox& mailbox_;
  std::span<PcmSink* const> sinks_;
  MonotonicClock& clock_;
  int wakeFd_ = -1;

  // Figures.
  std::atomic<std::uint64_t> steps_{0};
  std::atomic<std::uint64_t> deviceOpens_{0};
  std::atomic<std::uint64_t> deviceFailures_{0};
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> joins_{0};
  std::atomic<bool> deviceLive_{false};
  std::atomic<std::uint32_t> rateHz_{kLineRateHz};
  std::atomic<std::int64_t> maxAheadFrames_{-1};
  std::atomic<std::int64_t> aheadFrameSum_{0};
  std::atomic<std::uint64_t> aheadReports_{0};
  std::atomic<const char*> device_{nullptr};
  std::atomic<std::int64_t> soundEndNs_{0};

  // Audio thread only.
  Line line_ = Line::Clock;
  TimeLinePoint clockPoint_{};    // the clock's line: this sample heard at this time
  std::int64_t lineOffset_ = 0;   // the device's line: line sample = frame + offset
  std::uint64_t lastHeard_ = 0;   // the line never goes back
  std::int64_t lastMovedNs_ = 0;  // when lastHeard_ last grew
  // The device's line: where the device was last heard, extrapolated, so that a device that
  // stands still a while does not hold the line. Unknown until the device is first heard
  // playing.
  bool modelKnown_ = false;
  bool modelSettled_ = false;  // model_ comes from what a settled device said
  TimeLinePoint model_{};
  std::uint64_t deviceLine_ = 0;    // the most the device itself has said it has played
  std::int64_t deviceMovedNs_ = 0;  // when that last grew
  bool slipped_ = false;
  std::uint64_t cursor_ = 0;  // the line sample written next
  PcmSink* sink_ = nullptr;   // the device open or opening
  std::size_t sinkIndex_ = 0;
  std::int64_t openAskedNs_ = 0;
  std::int64_t refusedNs_ = 0;
  bool everRefused_ = false;
  bool openingGivenUp_ = false;
  SinkLayout layout_{};
  bool joining_ = false;       // open, on the clock, and not yet heard playing
  std::int64_t joinedNs_ = 0;  // when the joining device opened
  std::uint64_t sinkUnderruns_ = 0;

  std::uint32_t generation_ = 0;
  RunPhase phase_ = RunPhase::Off;
  std::uint64_t endTick_ = 0;
  bool runSeen_ = false;  // a run (or a stop) has been seen at all
  bool anchored_ = false;
  std::uint64_t tickZero_ = 0;  // line sample of the run's tick 0
  std::uint64_t endLine_ = 0;   // line sample where the latest run ended or ends
  std::int64_t requestNs_ = 0;

  // The run's segments on the line, from the mailbox; placed once its tick 0 is.
  SegmentTrack track_{kLineRateHz};
  // As large as the sound server's blocks: each block it is done with is a message back,
  // and a wake-up.
  std::array<std::int16_t, 32768> chunk_{};
};

}  // namespace keyclack
