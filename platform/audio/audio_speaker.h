// The speaker of the Linux build: tones rendered as samples on a stream of the sound
// server's native protocol or on ALSA's `default` PCM, and the silent speaker that keeps
// the same tick time line when there is no device or it fails. This is the header the app
// includes.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/speaker_engine.h"
#include "sound/speaker_device.h"

namespace keyclack {

// Owns one audio thread, which renders, writes and runs toneTick; it sleeps without
// wake-ups while no ticks are on and the device is closed, and the silent speaker wakes
// only for the ticks that can end a wait. The SpeakerDevice operations
// are lock-free and never block (they may be called with ToneOutput's lock held, from
// any thread). A toneTick that is already under way when stopFastTicks is called from
// another thread still completes; none starts after stopFastTicks returns on the audio
// thread itself.
class AudioSpeaker final : public SpeakerDevice {
 public:
  // sink null: the silent speaker, paced by CLOCK_MONOTONIC.
  explicit AudioSpeaker(std::unique_ptr<PcmSink> sink);
  ~AudioSpeaker() override;
  AudioSpeaker(const AudioSpeaker&) = delete;
  AudioSpeaker& operator=(const AudioSpeaker&) = delete;

  void startFastTicks(ToneTickHandler& handler) override;
  void stopFastTicks() override;
  void speakerOn() override;
  void speakerOff() override;
  void setToneDivisor(std::uint16_t divisor) override;
  void waiterReleased() override { engine_.waiterReleased(); }
  // Wakes the audio thread, so that a silent speaker asks the tick handler again.
  void takeAwaited() override { wake(); }
  // Ends the audio thread and closes the device; idempotent. Ticks stop for good.
  void shutdown() override;

  AudioCounters counters() const { return engine_.counters(); }

 private:
  class SystemClock final : public MonotonicClock {
   public:
    std::int64_t nowNs() override;
  };

  void wake();
  void run();

  std::unique_ptr<PcmSink> sink_;
  SystemClock clock_;
  SpeakerEngine engine_;
  int wakeFd_ = -1;  // eventfd: startFastTicks and shutdown wake the sleeping thread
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

// The real speaker; its device is opened on the audio thread when ticks first start, so
// this never blocks and never fails for want of a device.
std::unique_ptr<AudioSpeaker> openSpeaker(AudioBackEnd backEnd);
// No device at all: ticks paced by the monotonic clock.
std::unique_ptr<AudioSpeaker> openSilentSpeaker();

}  // namespace keyclack
