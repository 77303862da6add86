// The tone generator, speaker switch and fast tick source below ToneOutput.
// Realisations: platform/audio (a real audio device, a silent clock-paced speaker)
// and the virtual speaker of the tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace keyclack {

// The PC interval timer's input clock; a tone is this divided by a 16-bit divisor.
constexpr std::uint32_t kTimerClockHz = 1193182;
// One fast tick is this many timer counts (2048 / 1193182 s, about 1.7164 ms).
constexpr std::uint32_t kTickTimerCounts = 2048;
// Divisor that ToneOutput uses for silence (about 66.3 kHz, above hearing).
constexpr std::uint16_t kSilenceDivisor = 18;

class ToneTickHandler {
 public:
  virtual ~ToneTickHandler() = default;
  // Runs on the device's tick context, once per tick, while fast ticks are on.
  virtual void toneTick() = 0;
  // On the tick context, between ticks: how many of the coming ticks change nothing that
  // anyone can wait for or see without hearing it (outputBusy, room in a full queue, the
  // stop). A tick source that nobody hears may run those late, in one batch with the tick
  // after them. 0: every tick matters.
  virtual std::uint32_t quietTicks() { return 0; }
};

// Thread safety: every operation except awaitTick is called by ToneOutput with its tick
// lock held, either from the trainer thread or from inside toneTick on the tick context.
// None of them may block, wait for the tick context, or call toneTick themselves.
class SpeakerDevice {
 public:
  virtual ~SpeakerDevice() = default;

  // From now on call handler.toneTick() once per tick; the first tick follows shortly.
  virtual void startFastTicks(ToneTickHandler& handler) = 0;
  // No more toneTick calls after the current one (if any) returns.
  virtual void stopFastTicks() = 0;
  // Connect the tone generator; silent until the first divisor.
  virtual void speakerOn() = 0;
  virtual void speakerOff() = 0;
  // A square wave of kTimerClockHz / divisor Hz from the current tick on.
  virtual void setToneDivisor(std::uint16_t divisor) = 0;

  // Trainer thread only, with `lock` (ToneOutput's tick lock) held: block until a tick
  // may have ended the caller's wait. Real devices wait on `ticked`, which ToneOutput
  // notifies from toneTick only then; a test speaker may run one tick itself instead.
  virtual void awaitTick(std::unique_lock<std::mutex>& lock, std::condition_variable& ticked) {
    ticked.wait(lock);
  }

  // Inside toneTick: the foreground wait ends on this tick. A tick source that runs
  // several ticks at once gives the trainer thread about a tick of real time before the
  // next one, as a hardware timer would, so that what it queues next arrives in time.
  virtual void waiterReleased() {}

  // Trainer thread, with `lock` of awaitTick held, before it waits for room in a full
  // queue: the next take now matters, though quietTicks said otherwise when the queue was
  // not yet full. A tick source that runs quiet ticks late looks again; must not block.
  virtual void takeAwaited() {}

  // Termination: release the device for good. Called once, after the output stopped.
  virtual void shutdown() {}
};

}  // namespace keyclack
