// What passes between the trainer thread and the audio thread: the schedule going down, the
// time line coming back. Lock-free, with one writer for every field, so neither thread ever
// waits for the other.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/audio/time_line.h"
#include "sound/speaker_device.h"

namespace keyclack {

enum class RunPhase : std::uint8_t {
  Off = 0,     // no run: the speaker is off
  Open = 1,    // a run sounds, and its schedule may still grow
  Closed = 2,  // the run ends where its schedule ends; nothing more joins it
};

struct RunControl {
  std::uint32_t generation = 0;  // counts every start and stop
  RunPhase phase = RunPhase::Off;
  std::uint64_t endTick = 0;  // where the schedule ends: the tick that finds nothing more
};

class SpeakerMailbox {
 public:
  static constexpr std::size_t kSegmentSlots = 256;
  // Above this many segments waiting, the trainer thread wakes the audio thread to take them.
  static constexpr std::size_t kSegmentsBeforeWaking = kSegmentSlots / 2;

  // --- Trainer thread only. None blocks. ---
  // A new run with its first segments, asked for at `requestNs`.
  void beginRun(std::span<const ToneSegment> schedule, std::int64_t requestNs);
  void endRun();
  // False where the run is no longer open (the audio thread closed it at its end).
  bool extendRun(const ToneSegment& segment);
  // Closes the run on the trainer's own side when the time line is past its end already;
  // answers whether the run is still open.
  bool closeIfPast(std::uint64_t fallenTicks);
  std::size_t segmentsWaiting() const;

  // --- Audio thread only. None blocks. ---
  RunControl control() const;
  // Closes the run of `generation` at `endTick`; false when it grew or was replaced first.
  bool closeRun(std::uint32_t generation, std::uint64_t endTick);
  // The next segment given, with the generation of the run it was given to, left where it
  // is until dropSegment; false when none waits.
  bool nextSegment(std::uint32_t& generation, ToneSegment& segment) const;
  void dropSegment();
  std::int64_t startRequestNs() const { return startRequestNs_.load(std::memory_order_acquire); }
  // The time line, and where the run of `generation` has its tick 0.
  void publish(const TimeLinePoint& point);
  void publishAnchor(std::uint32_t generation, std::uint64_t tickZeroSample);
  std::uint64_t segmentsLost() const { return lost_.load(std::memory_order_relaxed); }

  // --- Either thread. ---
  struct TimeLine {
    TimeLinePoint point;
    bool anchored = false;  // the current run's tick 0 is placed
    std::uint32_t anchoredGeneration = 0;
    std::uint64_t tickZeroSample = 0;
  };
  TimeLine timeLine() const;

 private:
  static std::uint64_t pack(const RunControl& control);
  static RunControl unpack(std::uint64_t word);
  bool push(std::uint32_t generation, const ToneSegment& segment);

  struct Slot {
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint64_t> firstTick{0};
    std::atomic<std::uint64_t> lastTick{0};
    std::atomic<std::uint16_t> divisor{0};
  };

  // Trainer thread writes, audio thread reads (and closes).
  std::atomic<std::uint64_t> control_{0};
  std::atomic<std::int64_t> startRequestNs_{0};
  std::array<Slot, kSegmentSlots> slots_{};
  std::atomic<std::uint64_t> head_{0};  // next slot the audio thread takes
  std::atomic<std::uint64_t> tail_{0};  // next slot the trainer thread fills
  std::atomic<std::uint64_t> lost_{0};

  // Audio thread writes, trainer thread reads: a sequence lock over the line.
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<std::uint64_t> pointSample_{0};
  std::atomic<std::int64_t> pointNs_{0};
  std::atomic<std::uint32_t> pointRate_{48000};
  std::atomic<std::uint64_t> anchor_{0};  // generation << 1 | 1 once placed
  std::atomic<std::uint64_t> tickZeroSample_{0};
};

}  // namespace keyclack
