#include "platform/audio/audio_speaker.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/audio/alsa_pcm_sink.h"
#include "platform/audio/pulse_pcm_sink.h"
#include "platform/audio/signal_free_thread.h"
#include "platform/audio/wake_wait.h"

namespace keyclack {
namespace {

void sleepUntilNs(std::int64_t ns) {
  const timespec until{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// While the audio thread has not placed a run's tick 0 yet (it does so within a step, or
// after a device's moment to open), the trainer looks again this often.
constexpr std::int64_t kAnchorLookNs = 1'000'000;
// A far server sounds the end of a run after the screen has shown it: termination lets it, up
// to this long.
constexpr std::int64_t kMostSoundEndWaitNs = 1'000'000'000;
// A long wait is slept in two: to this long before its tick by the line as it was, then the
// rest by the line as it is then, which a device off the system clock has moved meanwhile.
constexpr std::int64_t kLookAgainNs = 5'000'000;

}  // namespace

void SilentSpeaker::speakerOn(std::span<const ToneSegment> schedule) {
  start_ = {0, monotonicNs(), SpeakerEngine::kLineRateHz};
  endTick_ = schedule.empty() ? 0 : schedule.back().lastTick + 1;
  on_ = true;
  started_ = true;
}

bool SilentSpeaker::extendRun(const ToneSegment& segment) {
  // The run ended on the tick that found nothing more, if that tick has fallen.
  if (!on_ || ticksElapsed() > endTick_) {
    on_ = false;
    return false;
  }
  endTick_ = segment.lastTick + 1;
  return true;
}

std::uint64_t SilentSpeaker::ticksElapsed() {
  return started_ ? ticksFallen(start_, 0, monotonicNs()) : 0;
}

void SilentSpeaker::awaitTick(std::uint64_t tick) {
  if (started_) sleepUntilNs(nsWhenFallen(start_, 0, tick));
}

AudioCounters SilentSpeaker::counters() const {
  AudioCounters c;
  c.rateHz = SpeakerEngine::kLineRateHz;
  return c;
}

MailboxSpeaker::MailboxSpeaker(SpeakerMailbox& mailbox, SpeakerPacer& pacer)
    : mailbox_(mailbox), pacer_(pacer) {}

void MailboxSpeaker::speakerOn(std::span<const ToneSegment> schedule) {
  mailbox_.beginRun(schedule, pacer_.nowNs());
  generation_ = mailbox_.control().generation;
  lastTicks_ = 0;
  pacer_.wakeDevice();
}

void MailboxSpeaker::speakerOff() {
  mailbox_.endRun();
  pacer_.wakeDevice();
}

bool MailboxSpeaker::extendRun(const ToneSegment& segment) {
  // Past its end on the time line the run is over, whether or not the device has been round
  // to say so.
  if (!mailbox_.closeIfPast(ticksElapsed())) return false;
  const bool extended = mailbox_.extendRun(segment);
  // The device takes the schedule when it next writes; only a long one needs it sooner.
  if (mailbox_.segmentsWaiting() > SpeakerMailbox::kSegmentsBeforeWaking) pacer_.wakeDevice();
  return extended;
}

std::uint64_t MailboxSpeaker::ticksElapsed() {
  const SpeakerMailbox::TimeLine line = mailbox_.timeLine();
  if (!line.anchored || line.anchoredGeneration != generation_) return 0;
  lastTicks_ = std::max(lastTicks_, ticksFallen(line.point, line.tickZeroSample, pacer_.nowNs()));
  return lastTicks_;
}

void MailboxSpeaker::awaitTick(std::uint64_t tick) {
  // Slept on the clock to when the line says, then looked again: the line is the device's,
  // and may have moved meanwhile.
  while (ticksElapsed() <= tick) {
    const SpeakerMailbox::TimeLine line = mailbox_.timeLine();
    if (!line.anchored || line.anchoredGeneration != generation_) {
      pacer_.sleepUntil(pacer_.nowNs() + kAnchorLookNs);
      continue;
    }
    const std::int64_t fallsNs = nsWhenFallen(line.point, line.tickZeroSample, tick);
    pacer_.sleepUntil(fallsNs - pacer_.nowNs() > 2 * kLookAgainNs ? fallsNs - kLookAgainNs
                                                                  : fallsNs);
  }
}

std::int64_t AudioSpeaker::SystemClock::nowNs() { return monotonicNs(); }

AudioSpeaker::AudioSpeaker(std::vector<std::unique_ptr<PcmSink>> sinks)
    : MailboxSpeaker(mailbox_, *this),
      owned_(std::move(sinks)),
      sinks_([this] {
        std::vector<PcmSink*> raw;
        for (const auto& sink : owned_) raw.push_back(sink.get());
        return raw;
      }()),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      engine_(mailbox_, sinks_, clock_, wakeFd_) {
  thread_ = startSignalFreeThread("keyclack-audio", [this] { run(); });
}

AudioSpeaker::~AudioSpeaker() { shutdown(); }

std::int64_t AudioSpeaker::nowNs() { return monotonicNs(); }

void AudioSpeaker::sleepUntil(std::int64_t ns) { sleepUntilNs(ns); }

void AudioSpeaker::shutdown() {
  if (!thread_.joinable()) return;
  // A run that ended by itself is heard to its end; a stopped one is silent already.
  if (mailbox_.control().phase != RunPhase::Off) {
    const std::int64_t now = monotonicNs();
    const std::int64_t end = engine_.soundEndNs();
    if (end > now) sleepUntilNs(std::min(end, now + kMostSoundEndWaitNs));
  }
  mailbox_.endRun();
  quit_.store(true);
  wakeDevice();
  thread_.join();
  engine_.closeDevice();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

void AudioSpeaker::wakeDevice() {
  // Non-blocking: the counter cannot come near overflowing.
  const std::uint64_t one = 1;
  if (wakeFd_ < 0) return;
  [[maybe_unused]] const ssize_t wrote = ::write(wakeFd_, &one, sizeof one);
}

void AudioSpeaker::run() {
  while (!quit_.load()) {
    const std::int64_t deadline = engine_.step();
    if (quit_.load()) break;
    engine_.wait(deadline, wakeFd_);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
  }
}

AudioBackEnd audioBackEndNamed(const char* value) {
  if (value == nullptr) return AudioBackEnd::Automatic;
  if (std::strcmp(value, "pulse") == 0) return AudioBackEnd::Pulse;
  if (std::strcmp(value, "alsa") == 0) return AudioBackEnd::Alsa;
  if (std::strcmp(value, "none") == 0) return AudioBackEnd::None;
  return AudioBackEnd::Automatic;
}

std::unique_ptr<Speaker> openSpeaker(AudioBackEnd backEnd) {
  std::vector<std::unique_ptr<PcmSink>> sinks;
  if (backEnd == AudioBackEnd::Automatic || backEnd == AudioBackEnd::Pulse) {
    sinks.push_back(std::make_unique<PulsePcmSink>());
  }
  if (backEnd == AudioBackEnd::Automatic || backEnd == AudioBackEnd::Alsa) {
    sinks.push_back(std::make_unique<AlsaPcmSink>());
  }
  if (sinks.empty()) return std::make_unique<SilentSpeaker>();
  return std::make_unique<AudioSpeaker>(std::move(sinks));
}

}  // namespace keyclack
