// The tone output against a tick source on a thread of its own, as the real devices run it.
// Built for ThreadSanitizer too: these are the tests that show the output is free of races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sound/tone_player.h"
#include "tests/unit/sound/sound_test_support.h"

namespace keyclack::testing {
namespace {

// Ticks as fast as it can on its own thread while fast ticks are on, and records each
// divisor and stop with the number of the tick that made it. It can hold before one chosen
// tick until released, so a test can see where a waiter returned while the ticks go on, and
// it can hold its first tick until the trainer thread waits, so that a loaded machine cannot
// play the pattern's moment away before the waiter looks for it.
class ThreadedSpeaker final : public SpeakerDevice {
 public:
  ThreadedSpeaker() : thread_([this] { run(); }) { events_.reserve(4096); }
  ~ThreadedSpeaker() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void holdBeforeTick(std::uint64_t tick) {
    std::lock_guard lock(mutex_);
    holdAt_ = tick;
  }
  void startOnlyOnceAWaiterWaits() {
    std::lock_guard lock(mutex_);
    waiterGate_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holdAt_ = kNoHold;
    }
    changed_.notify_all();
  }
  std::uint64_t ticksStarted() {
    std::lock_guard lock(mutex_);
    return ticksStarted_;
  }
  std::uint64_t lastStopTick() {
    std::lock_guard lock(mutex_);
    for (auto e = events_.rbegin(); e != events_.rend(); ++e) {
      if (e->stop) return e->tick;
    }
    return 0;
  }
  // Each divisor lasts until the next divisor or stop.
  std::vector<Heard> heardSoFar() {
    std::lock_guard lock(mutex_);
    std::vector<Heard> result;
    bool open = false;
    for (const Event& e : events_) {
      if (open) result.back().lengthTicks = e.tick - result.back().lengthTicks;
      open = !e.stop;
      if (open) result.push_back({e.divisor, e.tick});  // start tick until closed
    }
    if (open) result.pop_back();
    return result;
  }

  void startFastTicks(ToneTickHandler& handler) override {
    {
      std::lock_guard lock(mutex_);
      handler_ = &handler;
    }
    changed_.notify_all();
  }
  // Both are called only inside a tick in these tests, so that tick's number is theirs.
  void stopFastTicks() override {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    events_.push_back({true, 0, ticksStarted_ - 1});
  }
  void setToneDivisor(std::uint16_t divisor) override {
    std::lock_guard lock(mutex_);
    events_.push_back({false, divisor, ticksStarted_ - 1});
  }
  void speakerOn() override {}
  void speakerOff() override {}
  void awaitTick(std::unique_lock<std::mutex>& lock, std::condition_variable& ticked) override {
    {
      std::lock_guard own(mutex_);
      waiterWaited_ = true;
    }
    changed_.notify_all();
    ticked.wait(lock);
  }

 private:
  static constexpr std::uint64_t kNoHold = ~0ull;
  struct Event {
    bool stop;
    std::uint16_t divisor;
    std::uint64_t tick;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The hold gives up after a while, so a waiter that misses its tick fails, not hangs.
      changed_.wait_for(lock, std::chrono::seconds(5), [&] {
        return quit_ ||
               (handler_ != nullptr && ticksStarted_ != holdAt_ && (!waiterGate_ || waiterWaited_));
      });
      if (quit_) return;
      if (handler_ == nullptr) continue;
      ToneTickHandler* handler = handler_;
      ++ticksStarted_;
      lock.unlock();  // toneTick takes the output's lock and calls back in here
      handler->toneTick();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  ToneTickHandler* handler_ = nullptr;
  std::uint64_t ticksStarted_ = 0;
  std::uint64_t holdAt_ = kNoHold;
  bool waiterGate_ = false;
  bool waiterWaited_ = false;
  bool quit_ = false;
  std::vector<Event> events_;
  std::thread thread_;
};

TEST(ThreadedTicks, TheForegroundWaitCatchesItsOneTickWhileTheTicksRunOn) {
  // Busy is false only after tick 394, and true again from 395 to 525. Held before tick
  // 395 the return is exact; held before 400 the wait must still return there, although
  // the output is busy again by the time the waiter runs.
  for (const std::uint64_t holdTick : {395u, 400u}) {
    ThreadedSpeaker speaker;
    ToneOutput output(speaker);
    output.initToneOutput();
    TonePlayer player(output);
    player.playPattern("T45");
    speaker.startOnlyOnceAWaiterWaits();
    speaker.holdBeforeTick(holdTick);
    player.playPattern("O3 L24 A P24 P24 P24");
    EXPECT_GE(speaker.ticksStarted(), 395u) << "held before " << holdTick;
    EXPECT_LE(speaker.ticksStarted(), holdTick);
    speaker.release();
    output.waitUntilStopped();
    EXPECT_EQ(speaker.lastStopTick(), 527u);
    EXPECT_EQ(speaker.heardSoFar(), (std::vector<Heard>{{kDivisorOf880Hz, 115},
                                                        {kSilenceDivisor, 16},
                                                        {kSilenceDivisor, 132},
                                                        {kSilenceDivisor, 132},
                                                        {kSilenceDivisor, 132}}));
  }
}

TEST(ThreadedTicks, AProducerFillingTheQueueAgainstFreeRunningTicksLosesNothing) {
  // Short notes in many pitches keep the queue full most of the time and tell every
  // element apart from its neighbours.
  std::string pattern = "T255 L64 ML";
  for (int n = 1; n <= 84; ++n) pattern += " N" + std::to_string(n);
  VirtualSound reference;
  reference.player.playPattern(pattern);
  reference.speaker.runUntilStopped();
  const std::vector<Heard> once = heard(reference.speaker);
  ASSERT_EQ(once.size(), 84u);

  ThreadedSpeaker speaker;
  ToneOutput output(speaker);
  output.initToneOutput();
  TonePlayer player(output);
  std::vector<Heard> expected;
  for (int round = 0; round < 3; ++round) {
    player.playPattern(pattern);
    output.waitUntilStopped();
    expected.insert(expected.end(), once.begin(), once.end());
  }
  EXPECT_EQ(speaker.heardSoFar(), expected);
}

}  // namespace
}  // namespace keyclack::testing
