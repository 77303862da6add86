// The tone queue and its tick handler: timed elements in, square-wave tones out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sound/speaker_device.h"

namespace keyclack {

enum class ElementKind : std::uint8_t { ArticulationGap = 0, NoteOrRest = 1 };
enum class QueueAnswer : std::uint8_t { Accepted, Full };

struct ToneElement {
  ElementKind kind = ElementKind::NoteOrRest;
  std::uint16_t ticks = 1;
  std::uint16_t divisor = kSilenceDivisor;
};

// Producer side (everything but toneTick): the trainer thread only.
// toneTick: the speaker device's tick context only.
// One mutex stands for the masked clock interrupt: toneTick, queueElement, startOutput and
// stopOutput hold it, and every SpeakerDevice call is made with it held. outputBusy,
// outputRunning, waitingNotes and ticksLeft read without it, one atomic access each.
// None of the operations allocates; the storage is taken once by initToneOutput.
class ToneOutput final : public ToneTickHandler {
 public:
  explicit ToneOutput(SpeakerDevice& speaker);
  ~ToneOutput() override;

  void initToneOutput();      // takes the 256-byte storage; error 7 if it cannot
  void shutdownToneOutput();  // stopOutput, then releases the storage and the device

  // Never blocks. Units of the notation (1.5 ticks each); frequency 0 is silence.
  QueueAnswer queueElement(ElementKind kind, std::uint16_t units, std::uint16_t frequencyHz);
  // Neither blocks; a start on a running output changes nothing.
  void startOutput();
  void stopOutput();
  // True while 2 or more notes wait or 2 or more ticks are left of the current element.
  bool outputBusy() const;
  // Blocks until outputBusy is false, woken by the tick that makes it so.
  void waitForOutput();
  // Blocks until the queue has room for another element (starting the output if needed).
  void waitForRoom();
  bool outputRunning() const;
  // Blocks until the output has stopped (the beep's wait).
  void waitUntilStopped();

  std::uint16_t waitingNotes() const;
  std::uint16_t ticksLeft() const;

  void toneTick() override;
  // Up to the first coming tick after which outputBusy differs, the stop, or, in a full
  // queue, the next take; worked out from what is queued now.
  std::uint32_t quietTicks() override;

  // Ring geometry of the 256-byte storage block.
  static constexpr std::size_t kStorageBytes = 256;
  static constexpr std::size_t kRingBytes = 192;
  static constexpr std::size_t kElementBytes = 5;
  static constexpr std::size_t kMostBytesBeforeAccepting = 187;

 private:
  void startLocked();
  void stopLocked();
  void writeRingByte(std::uint8_t value);
  std::uint8_t readRingByte();

  SpeakerDevice& speaker_;
  std::unique_ptr<std::uint8_t[]> storage_;
  // Guarded by mutex_.
  std::size_t headByte_ = 0;
  std::size_t tailByte_ = 0;
  std::size_t usedBytes_ = 0;
  // Counts the ticks after which outputBusy was false, and every stop: the foreground
  // wait compares against it, since that state may last for a single tick only.
  std::uint64_t notBusyEvents_ = 0;
  bool foregroundWaiting_ = false;
  // Written only with mutex_ held; read anywhere.
  std::atomic<std::uint16_t> waitingNotes_{0};
  std::atomic<std::uint16_t> ticksLeft_{0};
  std::atomic<bool> outputRunning_{false};

  std::mutex mutex_;
  std::condition_variable ticked_;
};

}  // namespace keyclack
