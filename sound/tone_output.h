// The tone queue and its tick rules: timed elements in, a schedule of tones out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sound/speaker_device.h"
#include "sound/tick_time_line.h"

namespace keyclack {

enum class ElementKind : std::uint8_t { ArticulationGap = 0, NoteOrRest = 1 };
enum class QueueAnswer : std::uint8_t { Accepted, Full };

struct ToneElement {
  ElementKind kind = ElementKind::NoteOrRest;
  std::uint16_t ticks = 1;
  std::uint16_t divisor = kSilenceDivisor;
};

// What the tick handler does on every tick is fixed by what was queued and when the output
// started, so nothing runs per tick: the output works out its state for the ticks that the
// clock says have fallen whenever it is asked, hands each element to the speaker as a segment
// of the schedule as soon as its ticks are known, and each wait sleeps until exactly the tick
// that ends it.
//
// Trainer thread only, every operation; nothing here is shared with another thread. None
// allocates; the storage is taken once by initToneOutput.
class ToneOutput final {
 public:
  ToneOutput(SpeakerDevice& speaker, TickClock& clock);
  ToneOutput(const ToneOutput&) = delete;
  ToneOutput& operator=(const ToneOutput&) = delete;

  void initToneOutput();      // takes the 256-byte storage; error 7 if it cannot
  void shutdownToneOutput();  // stopOutput, then releases the storage and the device

  // Never blocks. Units of the notation (1.5 ticks each); frequency 0 is silence.
  QueueAnswer queueElement(ElementKind kind, std::uint16_t units, std::uint16_t frequencyHz);
  // Neither blocks; a start on a running output changes nothing.
  void startOutput();
  void stopOutput();
  // True while 2 or more notes wait or 2 or more ticks are left of the current element.
  bool outputBusy();
  // Blocks until outputBusy is false: until the first tick from now after which it is.
  void waitForOutput();
  // Blocks until the queue has room for another element (starting the output if needed).
  void waitForRoom();
  bool outputRunning();
  // Blocks until the output has stopped (the beep's wait).
  void waitUntilStopped();

  std::uint16_t waitingNotes();
  std::uint16_t ticksLeft();

  // Ring geometry of the 256-byte storage block.
  static constexpr std::size_t kStorageBytes = 256;
  static constexpr std::size_t kRingBytes = 192;
  static constexpr std::size_t kElementBytes = 5;
  static constexpr std::size_t kMostBytesBeforeAccepting = 187;
  static constexpr std::size_t kMostElements = kRingBytes / kElementBytes;

 private:
  // Runs the tick rules over every tick that has fallen since the last time, at most one
  // step per element; `fallen` is the clock's count, or more where the device ended the run.
  void catchUp();
  void catchUpTo(std::uint64_t fallen);
  void stopHere();
  ToneElement elementAt(std::size_t byte) const;
  std::uint64_t scheduleEnd() const;  // the tick on which the output stops unless told more
  std::uint64_t firstTickNotBusy() const;
  static ToneSegment segmentOf(const ToneElement& element, std::uint64_t firstTick);

  SpeakerDevice& speaker_;
  TickClock& clock_;
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t headByte_ = 0;
  std::size_t tailByte_ = 0;
  std::size_t usedBytes_ = 0;
  std::uint16_t waitingNotes_ = 0;
  bool running_ = false;
  // Within the running output: the ticks fallen so far, and the tick that takes the head of
  // the queue (where the element now playing runs out; 0 before the first tick).
  std::uint64_t fallen_ = 0;
  std::uint64_t takeTick_ = 0;
};

}  // namespace keyclack
