// The speaker of the Linux build: tones rendered as samples on a stream of the sound server's
// native protocol or on ALSA's `default` PCM, with the time line following the device, and the
// silent speaker, whose time line is the monotonic clock. This is the header the app includes.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/speaker_engine.h"
#include "platform/audio/speaker_mailbox.h"
#include "sound/speaker_device.h"
#include "sound/tick_time_line.h"

namespace keyclack {

// The core's two interfaces, and the figures. The SpeakerDevice and TickClock operations are
// for the trainer thread only; only awaitTick blocks (it sleeps on the monotonic clock until
// the tick falls). counters() may be read from any thread.
class Speaker : public SpeakerDevice, public TickClock {
 public:
  virtual AudioCounters counters() const = 0;
};

// No device at all: each run's tick 0 is the moment it is asked for, and its ticks fall on
// the monotonic clock. No thread; nothing wakes between the trainer's own waits.
class SilentSpeaker final : public Speaker {
 public:
  void speakerOn(std::span<const ToneSegment> schedule) override;
  void speakerOff() override { on_ = false; }
  bool extendRun(const ToneSegment& segment) override;
  std::uint64_t ticksElapsed() override;
  void awaitTick(std::uint64_t tick) override;
  AudioCounters counters() const override;

 private:
  TimeLinePoint start_{};
  std::uint64_t endTick_ = 0;
  bool on_ = false;
  bool started_ = false;
};

// How the trainer thread's side of a device waits and wakes the device's own side.
class SpeakerPacer {
 public:
  virtual ~SpeakerPacer() = default;
  virtual std::int64_t nowNs() = 0;  // monotonic
  virtual void sleepUntil(std::int64_t ns) = 0;
  virtual void wakeDevice() = 0;  // never blocks
};

// The speaker as the trainer thread drives it, over the mailbox of a device on its own
// thread: the schedule goes into the mailbox, and the ticks are counted on the time line the
// device publishes there. Neither side ever waits for the other.
class MailboxSpeaker : public Speaker {
 public:
  MailboxSpeaker(SpeakerMailbox& mailbox, SpeakerPacer& pacer);

  void speakerOn(std::span<const ToneSegment> schedule) override;
  void speakerOff() override;
  bool extendRun(const ToneSegment& segment) override;
  std::uint64_t ticksElapsed() override;
  void awaitTick(std::uint64_t tick) override;

 private:
  SpeakerMailbox& mailbox_;
  SpeakerPacer& pacer_;
  std::uint32_t generation_ = 0;
  std::uint64_t lastTicks_ = 0;
};

// The engine behind its mailbox on an audio thread of its own, which renders and writes ahead
// and sleeps between.
class AudioSpeaker final : public MailboxSpeaker, private SpeakerPacer {
 public:
  // The devices in the order each opening tries them; at least one.
  explicit AudioSpeaker(std::vector<std::unique_ptr<PcmSink>> sinks);
  ~AudioSpeaker() override;
  AudioSpeaker(const AudioSpeaker&) = delete;
  AudioSpeaker& operator=(const AudioSpeaker&) = delete;

  // Ends the audio thread and closes the device; idempotent. A run that ended by itself is
  // first given the moment a far server still needs to sound its end (a second at most).
  void shutdown() override;
  AudioCounters counters() const override { return engine_.counters(); }

 private:
  class SystemClock final : public MonotonicClock {
   public:
    std::int64_t nowNs() override;
  };

  std::int64_t nowNs() override;
  void sleepUntil(std::int64_t ns) override;
  void wakeDevice() override;
  void run();

  std::vector<std::unique_ptr<PcmSink>> owned_;
  std::vector<PcmSink*> sinks_;
  SystemClock clock_;
  SpeakerMailbox mailbox_;
  int wakeFd_ = -1;  // eventfd: the trainer thread and the sinks' helpers wake the audio thread
  SpeakerEngine engine_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// Which devices the speaker may use. Automatic tries, at each opening, the sound server's
// native protocol, then ALSA's `default`, then goes on silently.
enum class AudioBackEnd : std::uint8_t { Automatic, Pulse, Alsa, None };

// The environment variable that forces one back end, and the back end a value of it
// names: "pulse", "alsa" or "none"; anything else, or no value (nullptr), is Automatic.
inline constexpr const char* kAudioBackEndVariable = "KEYCLACK_AUDIO";
AudioBackEnd audioBackEndNamed(const char* value);

// The real speaker; its device is opened on the audio thread when a run first starts, so this
// never blocks and never fails for want of a device.
std::unique_ptr<Speaker> openSpeaker(AudioBackEnd backEnd);

}  // namespace keyclack
