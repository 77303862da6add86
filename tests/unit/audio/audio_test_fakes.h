// A sound device and a clock that the audio tests control, and a tick handler that
// plays a script of speaker calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/speaker_engine.h"
#include "sound/tone_output.h"

namespace keyclack::testing {

// Takes every write at once (faster than real time) and keeps what it was given.
class FakeSink final : public PcmSink {
 public:
  PcmFormat format{48000, 120, 480};
  OpenResult openAnswer = OpenResult::Opened;  // what every open answers
  std::function<void()> onOpen;                // runs inside every open (a slow open)
  bool keepSamples = true;
  std::int64_t failAfterFrames = -1;   // frames taken before every call fails; -1 never
  std::int64_t underrunAtFrames = -1;  // one underrun once this many frames were taken
  std::vector<std::int16_t> samples;
  std::int64_t framesTaken = 0;
  int opens = 0;
  int openAttempts = 0;
  int closes = 0;
  bool isOpen = false;
  std::function<void()> onWait;  // runs inside every waitForRoom (pacing in thread tests)

  OpenResult open(const PcmFormat&, PcmFormat& got) override {
    ++openAttempts;
    if (onOpen) onOpen();
    if (openAnswer != OpenResult::Opened) return openAnswer;
    ++opens;
    isOpen = true;
    got = format;
    return OpenResult::Opened;
  }
  void close() override {
    if (isOpen) ++closes;
    isOpen = false;
  }
  SinkStatus waitForRoom(int, std::uint32_t& frames) override {
    if (onWait) onWait();
    if (failing()) return SinkStatus::Failed;
    if (underrunAtFrames >= 0 && framesTaken >= underrunAtFrames) {
      underrunAtFrames = -1;
      return SinkStatus::Underrun;
    }
    frames = format.periodFrames;
    return SinkStatus::Ready;
  }
  SinkStatus write(std::span<const std::int16_t> frames) override {
    if (failing()) return SinkStatus::Failed;
    if (keepSamples) samples.insert(samples.end(), frames.begin(), frames.end());
    framesTaken += static_cast<std::int64_t>(frames.size());
    return SinkStatus::Ready;
  }
  std::int64_t delayFrames() override { return format.bufferFrames; }
  const char* deviceName() const override { return isOpen ? name : nullptr; }
  const char* name = "fake";

 private:
  bool failing() const { return failAfterFrames >= 0 && framesTaken >= failAfterFrames; }
};

class FakeClock final : public MonotonicClock {
 public:
  std::int64_t ns = 1'000'000'000;
  std::int64_t nowNs() override { return ns; }
};

// Records each tick's edge sample and clock time; runs scripted actions on given ticks.
class ScriptedTicks final : public ToneTickHandler {
 public:
  ScriptedTicks(SpeakerEngine& engine, MonotonicClock& clock) : engine_(engine), clock_(clock) {}

  std::map<std::uint64_t, std::function<void(SpeakerEngine&)>> script;
  std::vector<std::uint64_t> edgeSamples;
  std::vector<std::int64_t> tickNs;

  void toneTick() override {
    const std::uint64_t tick = edgeSamples.size();
    edgeSamples.push_back(engine_.currentSample());
    tickNs.push_back(clock_.nowNs());
    if (auto action = script.find(tick); action != script.end()) action->second(engine_);
  }

 private:
  SpeakerEngine& engine_;
  MonotonicClock& clock_;
};

// The engine as the SpeakerDevice under a real ToneOutput, stepped by the test itself.
class EngineSpeaker final : public SpeakerDevice {
 public:
  explicit EngineSpeaker(SpeakerEngine& engine) : engine_(engine) {}
  void startFastTicks(ToneTickHandler& handler) override { engine_.startFastTicks(handler); }
  void stopFastTicks() override { engine_.stopFastTicks(); }
  void speakerOn() override { engine_.speakerOn(); }
  void speakerOff() override { engine_.speakerOff(); }
  void setToneDivisor(std::uint16_t divisor) override { engine_.setToneDivisor(divisor); }
  void waiterReleased() override { engine_.waiterReleased(); }

 private:
  SpeakerEngine& engine_;
};

// Queues the letter E at tempo 45, element by element: the note begins at tick 0, the gap
// at 115, the rests at 131, 263 and 395; outputBusy is false after 394 and 526, and the
// output stops on tick 527.
inline void queueLetterE(ToneOutput& output) {
  output.queueElement(ElementKind::NoteOrRest, 77, 880);
  output.queueElement(ElementKind::ArticulationGap, 11, 0);
  for (int i = 0; i < 3; ++i) output.queueElement(ElementKind::NoteOrRest, 88, 0);
}

// The exact edge, worked out independently of the code under test in 128 bits.
inline std::uint64_t exactEdgeSample(std::uint64_t tick, std::uint32_t rateHz) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(tick) * 2048u * rateHz;
  return static_cast<std::uint64_t>((2 * scaled + 1193182u) / (2u * 1193182u));
}

}  // namespace keyclack::testing
