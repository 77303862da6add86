// A sound device and a clock that the audio tests control, and the whole sound path on one
// thread: the trainer's side of the speaker sleeps by stepping the engine along a fake clock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/audio_speaker.h"
#include "platform/audio/pcm_sink.h"
#include "platform/audio/speaker_engine.h"
#include "platform/audio/speaker_mailbox.h"
#include "sound/tone_output.h"
#include "sound/tone_player.h"
#include "tests/unit/sound/sound_test_support.h"

namespace keyclack::testing {

class FakeClock final : public MonotonicClock {
 public:
  std::int64_t ns = 1'000'000'000;
  std::int64_t nowNs() override { return ns; }
};

// A device that plays on the fake clock: from its first write on it hears `rateHz` frames a
// second, `ppm` parts per million fast or slow, but never more than was written (it stalls,
// and counts an underrun, when it runs dry). Frames heard are final: a write over them is
// counted as late. Every heard frame is handed to `onHeard` in order.
class FakeSink final : public PcmSink {
 public:
  explicit FakeSink(MonotonicClock& clock) : clock_(clock) {}

  SinkLayout layoutGiven{48000, 1200, 96000, 19200};
  bool rewritable = true;
  std::uint64_t rewriteGuardFrames = 384;
  double ppm = 0;
  SinkState answer = SinkState::Open;  // what an opening comes to
  int stepsToOpen = 0;                 // state() calls that still say Opening
  // Says nothing of where it plays until this long after it opened, as a far server whose
  // first answer is on its way.
  std::int64_t quietForNs = 0;
  // For this long after it starts playing it says it has heard `earlyFrames` more (negative:
  // fewer) than it has, and that it has not settled, as ALSA through the server's plugin and
  // PipeWire's first answers do.
  std::int64_t earlyForNs = 0;
  std::int64_t earlyFrames = 0;
  // Every `lateEvery`th answer of where it plays is read `lateAnswerNs` after the engine's
  // step began, as by a thread held up in between on a loaded machine.
  int lateEvery = 0;
  std::int64_t lateAnswerNs = 0;
  // Frames it holds written and unheard at the most; 0: no limit.
  std::uint64_t bufferFrames = 0;
  std::function<void(std::uint64_t frame, std::int16_t sample)> onHeard;
  bool keepTape = true;
  std::vector<std::int16_t> tape;  // every frame written, by its place in the stream
  int opens = 0;
  int closes = 0;
  std::uint64_t lateWrites = 0;
  std::uint64_t underrunCount = 0;
  std::uint64_t mostAhead = 0;  // the most frames ever written ahead of what was heard
  std::uint64_t stalls = 0;

  // Makes the open stream fail from now on.
  void fail() { failed_ = true; }
  // Makes it stop playing from now on, saying nothing of it: a device that hangs.
  void hang() { hung_ = true; }
  bool opening() const { return state_ == SinkState::Opening; }

  void open(std::uint32_t, int) override {
    ++opens;
    opening_ = stepsToOpen;
    openedNs_ = clock_.nowNs();
    state_ = SinkState::Opening;
    written_ = heard_ = 0;
    started_ = false;
    failed_ = false;
    hung_ = false;
    tape.clear();
  }
  SinkState state() override {
    if (state_ == SinkState::Opening) {
      if (opening_ > 0) {
        --opening_;
      } else {
        state_ = answer;
      }
    }
    if (state_ == SinkState::Open && failed_) state_ = SinkState::Failed;
    return state_;
  }
  void close() override {
    if (state_ != SinkState::Closed) ++closes;
    state_ = SinkState::Closed;
  }
  SinkLayout layout() const override { return layoutGiven; }
  bool position(SinkPosition& out) override {
    // One reading of the clock: a thread held up between two would make the answer say it
    // heard less than it had by then, and a device that slipped.
    const std::int64_t now = clock_.nowNs();
    hearUntil(now);
    if (now - openedNs_ < quietForNs) return false;
    out.atNs = now;
    out.heardFrames = heard_;
    if (lateEvery > 0 && ++answers_ % lateEvery == 0 && started_ && !hung_) {
      // What it will have heard by then, as the fake clock has not got there yet.
      out.atNs = now + lateAnswerNs;
      const auto more =
          static_cast<std::uint64_t>(lateAnswerNs) * layoutGiven.rateHz / 1'000'000'000;
      out.heardFrames = std::min(written_, heard_ + more);
    }
    if (started_ && now - firstStartNs_ < earlyForNs) {
      out.heardFrames = static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, static_cast<std::int64_t>(out.heardFrames) + earlyFrames));
      out.settled = false;
    }
    return true;
  }
  std::uint64_t writtenFrames() const override { return written_; }
  std::uint64_t rewritableFrom() override {
    hearUntil(clock_.nowNs());
    return rewritable ? std::min(written_, heard_ + rewriteGuardFrames) : written_;
  }
  std::uint64_t roomFrames() override {
    hearUntil(clock_.nowNs());
    const std::uint64_t held = written_ - heard_;
    return bufferFrames == 0 ? ~std::uint64_t{0} : bufferFrames - std::min(bufferFrames, held);
  }
  bool write(std::uint64_t atFrame, std::span<const std::int16_t> frames) override {
    if (state_ != SinkState::Open || failed_) return false;
    hearUntil(clock_.nowNs());
    if (atFrame < heard_) ++lateWrites;
    const std::uint64_t end = atFrame + frames.size();
    if (keepTape && tape.size() < end) tape.resize(end);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::uint64_t frame = atFrame + i;
      if (keepTape) tape[frame] = frames[i];
      unheard_[frame % unheard_.size()] = frames[i];
    }
    written_ = std::max(written_, end);
    if (!started_ && written_ > 0) {
      started_ = true;
      startNs_ = firstStartNs_ = clock_.nowNs();
      startFrame_ = heard_;
    }
    mostAhead = std::max(mostAhead, written_ - heard_);
    return true;
  }
  bool discardAhead() override {
    const std::uint64_t from = rewritableFrom();
    if (rewritable) {
      const std::vector<std::int16_t> zeros(written_ - from, 0);
      write(from, zeros);
    }
    // One that cannot write over its frames drops all it has not played.
    written_ = rewritable ? from : heard_;
    return true;
  }
  void wait(std::int64_t, int) override {}
  std::uint64_t underruns() const override { return underrunCount; }
  const char* name() const override { return "fake"; }

 private:
  void hearUntil(std::int64_t ns) {
    if (!started_ || ns <= startNs_ || hung_) return;
    const double seconds = static_cast<double>(ns - startNs_) / 1e9;
    const auto due =
        startFrame_ + static_cast<std::uint64_t>(seconds * layoutGiven.rateHz * (1.0 + ppm * 1e-6));
    std::uint64_t next = std::min(due, written_);
    if (due > written_ && heard_ < written_) ++underrunCount;
    if (due > written_) {
      ++stalls;
      // Ran dry: it stands still until more comes, as a stream that waits to start again.
      startNs_ = ns;
      startFrame_ = written_;
    }
    if (next <= heard_) return;
    if (onHeard) {
      for (std::uint64_t frame = heard_; frame < next; ++frame) {
        onHeard(frame, unheard_[frame % unheard_.size()]);
      }
    }
    heard_ = next;
  }

  MonotonicClock& clock_;
  SinkState state_ = SinkState::Closed;
  int opening_ = 0;
  std::int64_t openedNs_ = 0;
  bool failed_ = false;
  bool hung_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t heard_ = 0;
  bool started_ = false;
  std::int64_t startNs_ = 0;
  std::int64_t firstStartNs_ = 0;
  std::uint64_t startFrame_ = 0;
  int answers_ = 0;
  // Frames written and not yet heard, by their place modulo the size: far more than any
  // device holds ahead.
  std::vector<std::int16_t> unheard_ = std::vector<std::int16_t>(1 << 21);
};

// The sound path as it runs for real, on one thread: the trainer's ToneOutput and TonePlayer
// over the mailbox speaker, whose sleeps move the fake clock and step the engine at each of
// its deadlines, and whose wake-ups step it at once, as an audio thread that is never late.
struct SoundRig final : SpeakerPacer {
  // `devices` fake sinks, tried in order; configure them before the first sound.
  explicit SoundRig(std::size_t devices = 1)
      : owned([&] {
          std::vector<std::unique_ptr<FakeSink>> made;
          for (std::size_t i = 0; i < devices; ++i)
            made.push_back(std::make_unique<FakeSink>(clock));
          return made;
        }()),
        sinks([&] {
          std::vector<PcmSink*> raw;
          for (const auto& sink : owned) raw.push_back(sink.get());
          return raw;
        }()) {
    output.initToneOutput();
    output.stopOutput();
    player.resetToneSettings();
  }

  FakeSink& sink(std::size_t i = 0) { return *owned[i]; }
  std::int64_t nowNs() override { return clock.ns; }
  void sleepUntil(std::int64_t ns) override {
    for (;;) {
      // A device that is opening has news for the engine when it answers, as a server's
      // socket has: here it is looked at every few milliseconds.
      std::int64_t next = deadline;
      for (const auto& sink : owned) {
        if (sink->opening())
          next = next < 0 ? clock.ns + kOpeningLookNs : std::min(next, clock.ns + kOpeningLookNs);
      }
      if (next < 0 || next > ns) break;
      clock.ns = std::max(clock.ns, next);
      deadline = engine.step();
    }
    clock.ns = std::max(clock.ns, ns);
  }
  static constexpr std::int64_t kOpeningLookNs = 10'000'000;
  void wakeDevice() override { deadline = engine.step(); }
  // Lets time pass with the trainer idle.
  void pass(std::int64_t ns) { sleepUntil(clock.ns + ns); }

  FakeClock clock;
  std::vector<std::unique_ptr<FakeSink>> owned;
  std::vector<PcmSink*> sinks;
  SpeakerMailbox mailbox;
  SpeakerEngine engine{mailbox, std::span<PcmSink* const>(sinks), clock};
  std::int64_t deadline = -1;

  class Trainer final : public MailboxSpeaker {
   public:
    Trainer(SpeakerMailbox& mailbox, SpeakerPacer& pacer, SpeakerEngine& engine)
        : MailboxSpeaker(mailbox, pacer), engine_(engine) {}
    AudioCounters counters() const override { return engine_.counters(); }

   private:
    SpeakerEngine& engine_;
  };
  Trainer speaker{mailbox, *this, engine};
  ToneOutput output{speaker, speaker};
  TonePlayer player{output};
};

// Queues the letter E at tempo 45, element by element: the note begins at tick 0, the gap
// at 115, the rests at 131, 263 and 395; outputBusy is false after 394 and 526, and the
// output stops on tick 527.
inline void queueLetterE(ToneOutput& output) {
  output.queueElement(ElementKind::NoteOrRest, 77, 880);
  output.queueElement(ElementKind::ArticulationGap, 11, 0);
  for (int i = 0; i < 3; ++i) output.queueElement(ElementKind::NoteOrRest, 88, 0);
}

// Tone onsets and ends in a stream of frames fed one by one: a tone starts at its first
// sound after silence and ends where silence of several frames begins (a band-limited
// edge crosses zero for a frame at most).
struct ToneEdges {
  static constexpr int kSilentRun = 4;
  std::vector<std::uint64_t> onsets;
  std::vector<std::uint64_t> ends;
  void feed(std::uint64_t frame, std::int16_t sample) {
    if (sample != 0) {
      if (!inTone_) onsets.push_back(frame);
      inTone_ = true;
      zeros_ = 0;
      lastSound_ = frame;
    } else if (inTone_ && ++zeros_ == kSilentRun) {
      ends.push_back(lastSound_ + 1);
      inTone_ = false;
    }
  }
  void feed(std::span<const std::int16_t> frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) feed(i, frames[i]);
  }

 private:
  bool inTone_ = false;
  int zeros_ = 0;
  std::uint64_t lastSound_ = 0;
};

}  // namespace keyclack::testing
