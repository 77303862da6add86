// The speaker's render and tick loop, without a thread of its own: the audio thread of
// AudioSpeaker steps it for real, tests step it against a fake sink and a fake clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/tone_renderer.h"
#include "sound/speaker_device.h"

namespace keyclack {

// Figures for benchmarks and tests; a snapshot, each field read on its own.
struct AudioCounters {
  std::uint64_t ticks = 0;           // toneTick calls made
  std::uint64_t deviceOpens = 0;     // successful opens of the device
  std::uint64_t deviceFailures = 0;  // refused opens, and failures while running
  std::uint64_t underruns = 0;       // device ran dry; each shifts the time line after it
  bool deviceLive = false;           // the device is open now
  std::uint32_t rateHz = 0;          // rate of the current (or last) time line
  std::int64_t delayFrames = -1;     // last delay the device reported; -1 none yet
  std::int64_t maxDelayFrames = -1;  // largest of those while sounding
  std::int64_t delayFrameSum = 0;    // sum and count of those while sounding, for the mean
  std::uint64_t delayReports = 0;
  const char* device = nullptr;  // the device open now or last ("pulse", "alsa"); null: none yet
};

// What the audio thread waits for after a step.
enum class EngineWait : std::uint8_t {
  Nothing,     // step again at once (the device paces itself inside the step)
  UntilDue,    // the silent speaker: sleep until wakeAtNs(), cut short by a wake-up
  UntilWoken,  // idle: no device, no ticks; sleep until startFastTicks wakes it
  Hold,        // a foreground wait ended: give the trainer about a tick before the next
};

class SpeakerEngine {
 public:
  static constexpr std::uint32_t kSilentRateHz = 48000;
  // For ALSA, 7.5 ms periods in a 15 ms buffer: about 20 ms heard latency through a sound
  // server. Smaller periods lower it but multiply the wake-ups of the server plugin's own
  // thread. The native stream takes only the rate and follows the server's requests.
  static constexpr PcmFormat kWantedFormat{48000, 360, 720};
  static constexpr int kDeviceTimeoutMs = 200;     // no room for this long: the device is dead
  static constexpr std::int64_t kLingerMs = 1500;  // keep the device open after the ticks
  static constexpr std::int64_t kRetryAfterFailureMs = 5000;

  // sink null: the silent speaker. Both must outlive the engine.
  SpeakerEngine(PcmSink* sink, MonotonicClock& clock);

  // The SpeakerDevice operations. Any thread; lock-free, never block. Called from inside
  // toneTick they take effect at that tick's edge sample, otherwise at the next sample
  // rendered. A run's time line is anchored when startFastTicks is called: a device that
  // is open takes it at its next sample, and the silent speaker (no device, or one that
  // could not be opened) places tick 0 at that moment, however long the opening took.
  void startFastTicks(ToneTickHandler& handler);
  void stopFastTicks();
  void speakerOn();
  void speakerOff();
  void setToneDivisor(std::uint16_t divisor);
  // Audio thread, inside toneTick: stop the batch at the next tick edge and hold.
  void waiterReleased() { holdRequested_ = true; }
  static constexpr int kHoldMs = 2;  // a little over one tick

  // Audio thread only: one unit of work (one wait for the device and the periods that fit,
  // one batch of due silent ticks, or one idle check), then what to wait for.
  EngineWait step();
  // After a step that answered UntilDue: the monotonic time of the next tick that can
  // change something (the handler's quietTicks tell which), or of the end of a hold.
  std::int64_t wakeAtNs() const { return wakeAtNs_; }
  // Audio thread only, or once it has ended: close the device at once.
  void closeDevice();

  AudioCounters counters() const;  // any thread
  // Audio thread only: inside toneTick, the sample on which that tick's edge falls.
  std::uint64_t currentSample() const { return currentSample_; }

 private:
  enum class Mode : std::uint8_t { Idle, Device, Silent };

  bool runPending() const;
  EngineWait stepIdle();
  EngineWait stepDevice();
  EngineWait stepSilent();
  // Moves the stream up to `frames` samples on, running every tick whose edge falls among
  // them, and answers how far: a hold ends it early, at the next tick edge.
  // out null: no samples are made (the silent speaker).
  std::uint32_t advance(std::uint32_t frames, std::int16_t* out);
  void syncControl(std::uint64_t hereSample, bool rendering);
  void failOver();
  void enterSilent(std::int64_t anchorNs);
  std::uint64_t silentPositionAt(std::int64_t ns) const;
  // The earliest time at which the silent stream has reached `sample`.
  std::int64_t silentTimeOf(std::uint64_t sample) const;

  // Shared with the SpeakerDevice operations.
  static constexpr std::uint64_t kTicksOnBit = 1;
  static constexpr std::uint32_t kSpeakerOnBit = 1u << 31;
  std::atomic<ToneTickHandler*> handler_{nullptr};
  std::atomic<std::int64_t> startRequestNs_{0};  // when the latest run was asked to start
  std::atomic<std::uint64_t> runState_{0};       // run generation << 1 | ticks on
  std::atomic<std::uint32_t> toneState_{0};      // speaker on bit | divisor (0: none yet)

  // Figures.
  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<std::uint64_t> deviceOpens_{0};
  std::atomic<std::uint64_t> deviceFailures_{0};
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<bool> deviceLive_{false};
  std::atomic<std::uint32_t> rateHz_{kSilentRateHz};
  std::atomic<std::int64_t> delayFrames_{-1};
  std::atomic<std::int64_t> maxDelayFrames_{-1};
  std::atomic<std::int64_t> delayFrameSum_{0};
  std::atomic<std::uint64_t> delayReports_{0};
  std::atomic<const char*> device_{nullptr};

  // Audio thread only.
  PcmSink* sink_;
  MonotonicClock& clock_;
  Mode mode_ = Mode::Idle;
  std::uint32_t rate_ = kSilentRateHz;
  PcmFormat format_{};
  ToneRenderer renderer_;
  std::uint64_t streamSample_ = 0;  // next sample of the time line
  std::uint64_t currentSample_ = 0;
  std::uint64_t seenGeneration_ = 0;
  bool ticking_ = false;
  ToneTickHandler* runHandler_ = nullptr;
  std::uint64_t runStartSample_ = 0;
  std::uint64_t nextTick_ = 0;
  std::uint64_t lingerSamples_ = 0;
  std::int64_t lastWriteNs_ = 0;
  std::int64_t lastFailureNs_ = 0;
  bool everFailed_ = false;
  bool holdRequested_ = false;
  std::uint64_t anchorSample_ = 0;
  std::int64_t anchorNs_ = 0;
  std::int64_t wakeAtNs_ = 0;
  std::array<std::int16_t, 1024> chunk_{};
};

}  // namespace keyclack
