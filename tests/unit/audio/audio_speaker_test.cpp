// The speaker with its own audio thread, driven the way the tone output drives it: every
// call made with one lock held, which toneTick takes too. Counts and order only, no timing.
#include "platform/audio/audio_speaker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/tone_output.h"
#include "tests/unit/audio/audio_test_fakes.h"

namespace keyclack::testing {
namespace {

using namespace std::chrono_literals;

// Stands for ToneOutput: a lock around every speaker call, taken by toneTick as well.
class LockedOutput final : public ToneTickHandler {
 public:
  explicit LockedOutput(SpeakerDevice& speaker) : speaker_(speaker) {}

  void start(std::uint64_t stopAfterTicks) {
    std::lock_guard lock(mutex_);
    stopAt_ = ticks_ + stopAfterTicks;
    running_ = true;
    speaker_.startFastTicks(*this);
    speaker_.speakerOn();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
    speaker_.speakerOff();
    speaker_.stopFastTicks();
  }
  // Waits for the run to stop itself; false if it did not within a generous bound.
  bool awaitStop() {
    std::unique_lock lock(mutex_);
    return ticked_.wait_for(lock, 20s, [&] { return !running_; });
  }
  std::uint64_t ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }
  std::uint64_t ticksAfterStop() {
    std::lock_guard lock(mutex_);
    return lateTicks_;
  }

  void toneTick() override {
    std::lock_guard lock(mutex_);
    if (!running_) {
      ++lateTicks_;
      return;
    }
    ++ticks_;
    speaker_.setToneDivisor(ticks_ % 2 == 0 ? 1355 : kSilenceDivisor);
    if (ticks_ == stopAt_) {
      running_ = false;
      speaker_.speakerOff();
      speaker_.stopFastTicks();
    }
    ticked_.notify_all();
  }

 private:
  SpeakerDevice& speaker_;
  std::mutex mutex_;
  std::condition_variable ticked_;
  bool running_ = false;
  std::uint64_t ticks_ = 0;
  std::uint64_t stopAt_ = 0;
  std::uint64_t lateTicks_ = 0;
};

std::unique_ptr<FakeSink> pacedSink() {
  auto sink = std::make_unique<FakeSink>();
  sink->keepSamples = false;
  sink->onWait = [] { std::this_thread::sleep_for(1ms); };
  return sink;
}

TEST(AudioSpeaker, RunsStopsAndRestartsUnderTheOutputsLock) {
  auto owned = pacedSink();
  FakeSink* sink = owned.get();
  AudioSpeaker speaker(std::move(owned));
  LockedOutput output(speaker);

  for (int run = 1; run <= 3; ++run) {
    output.start(150);
    ASSERT_TRUE(output.awaitStop()) << "run " << run;
    EXPECT_EQ(output.ticks(), 150u * run);
  }
  // A stop from the trainer thread in the middle of a run.
  output.start(1'000'000);
  while (output.ticks() < 500) std::this_thread::sleep_for(1ms);
  output.stop();
  std::this_thread::sleep_for(20ms);
  EXPECT_LE(output.ticksAfterStop(), 1u) << "at most the tick already under way";
  EXPECT_EQ(speaker.counters().ticks, output.ticks() + output.ticksAfterStop());

  speaker.shutdown();
  EXPECT_EQ(sink->opens, 1) << "runs close together share one open device";
  EXPECT_FALSE(sink->isOpen);
}

TEST(AudioSpeaker, FailingDeviceHandsOverToTheClockWithoutLosingTheRun) {
  auto owned = pacedSink();
  owned->failAfterFrames = 12000;  // about 145 ticks in
  FakeSink* sink = owned.get();
  AudioSpeaker speaker(std::move(owned));
  LockedOutput output(speaker);

  output.start(600);
  ASSERT_TRUE(output.awaitStop()) << "the ticks must go on after the device is gone";
  const AudioCounters counters = speaker.counters();
  EXPECT_EQ(output.ticks(), 600u);
  EXPECT_EQ(counters.deviceFailures, 1u);
  EXPECT_FALSE(counters.deviceLive);
  speaker.shutdown();
  EXPECT_EQ(sink->framesTaken, 12000);
}

TEST(AudioSpeaker, SilentSpeakerTicksAndShutsDownMidRun) {
  auto speaker = openSilentSpeaker();
  LockedOutput output(*speaker);
  output.start(100);
  ASSERT_TRUE(output.awaitStop());
  EXPECT_EQ(output.ticks(), 100u);
  output.start(1'000'000);
  while (output.ticks() < 150) std::this_thread::sleep_for(1ms);
  speaker->shutdown();  // must not hang with ticks on
  const std::uint64_t atShutdown = output.ticks();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(output.ticks(), atShutdown);
  EXPECT_FALSE(speaker->counters().deviceLive);
}

// The silent speaker sleeps through takes that no wait needs; a queue filled meanwhile
// makes the next take one, and the wait for room ends there, not at the letter's end.
TEST(AudioSpeaker, SilentSpeakerEndsAWaitForRoomOnTheNextTake) {
  auto speaker = openSilentSpeaker();
  ToneOutput output(*speaker);
  output.initToneOutput();
  queueLetterE(output);  // its gap is taken at tick 115, its wait would end at 394
  output.startOutput();
  while (speaker->counters().ticks == 0) std::this_thread::sleep_for(1ms);
  while (output.queueElement(ElementKind::NoteOrRest, 10, 880) == QueueAnswer::Accepted) {
  }
  output.waitForRoom();
  const std::uint64_t ticksAtRoom = speaker->counters().ticks;
  EXPECT_GE(ticksAtRoom, 116u);
  EXPECT_LT(ticksAtRoom, 394u);
  output.shutdownToneOutput();
}

}  // namespace
}  // namespace keyclack::testing

namespace keyclack::testing {
namespace {

// The signal mask of the first thread of this process with that name.
std::optional<std::uint64_t> blockedIn(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return std::nullopt;
}

bool has(std::uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1u; }

// Signals sent to the process reach the trainer thread only, whose handlers give the terminal
// back; the audio thread keeps only the faults it could cause itself.
TEST(AudioSpeaker, ItsThreadTakesNoSignalSentToTheProcess) {
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
  auto speaker = openSilentSpeaker();
  // A new thread holds every signal until it starts running: read it once it has ticked.
  LockedOutput output(*speaker);
  output.start(10);
  ASSERT_TRUE(output.awaitStop());
  const std::optional<std::uint64_t> mask = blockedIn("keyclack-audio");
  ASSERT_TRUE(mask.has_value()) << "no thread named keyclack-audio";
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE}) {
    EXPECT_TRUE(has(*mask, signal)) << strsignal(signal);
  }
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_FALSE(has(*mask, fault)) << strsignal(fault);
  }
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << strsignal(signal);
  }
  speaker->shutdown();
}

}  // namespace
}  // namespace keyclack::testing
