// The tone queue and its tick handler: timed elements in, square-wave tones out.
#pragma once

#include <condition_variable>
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
class ToneOutput final : public ToneTickHandler {
 public:
  explicit ToneOutput(SpeakerDevice& speaker);
  ~ToneOutput() override;

  void initToneOutput();      // takes the 256-byte storage; error 7 if it cannot
  void shutdownToneOutput();  // stopOutput, then releases the storage and the device

  QueueAnswer queueElement(ElementKind kind, std::uint16_t units, std::uint16_t frequencyHz);
  void startOutput();
  void stopOutput();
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
};

}  // namespace keyclack
