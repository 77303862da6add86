// The few things the speaker needs from a sound device, so that its engine runs against a
// fake in tests. Every member is for the audio thread only, and none blocks but wait().
#pragma once

#include <cstdint>
#include <span>

namespace keyclack {

enum class SinkState : std::uint8_t {
  Closed,
  Opening,  // asked, no answer yet: a server that is slow, starting or frozen
  Open,
  Refused,  // no such device or server, or it turned the stream down
  Failed,   // it was open and is unusable now: gone, or frozen past the sink's limit
};

// What an open stream is like. Frames count from 0, the stream's first, for as long as it
// stays open.
struct SinkLayout {
  std::uint32_t rateHz = 48000;
  // Written but unheard frames below which the device may run dry before the next wake-up.
  std::uint32_t lowWaterFrames = 0;
  // The most frames that may be written ahead of what is heard.
  std::uint32_t mostAheadFrames = 0;
  // Frames of silence worth writing at a time while nothing is scheduled: where frames can be
  // rewritten, much (few wake-ups); where they cannot, little (a new tone waits behind them).
  std::uint32_t silenceFrames = 0;
};

struct SinkPosition {
  std::uint64_t heardFrames = 0;  // frames heard by atNs
  std::int64_t atNs = 0;
  // It plays: heardFrames grows from atNs on. False: it stands still (not started, run dry).
  bool moving = true;
  // What it says has held steady since it started playing, so that a run on the clock can be
  // placed by it, and a device heard off the line has slipped. Some say they play a while
  // before they do.
  bool settled = true;
};

class PcmSink {
 public:
  virtual ~PcmSink() = default;
  // Begins opening a mono signed 16-bit stream at about `rateHz`; what becomes of it shows in
  // state(). A sink whose answer comes from another thread makes `wakeFd` readable then.
  virtual void open(std::uint32_t rateHz, int wakeFd) = 0;
  // Moves the opening or the stream on with whatever has arrived, and tells where it stands.
  virtual SinkState state() = 0;
  virtual void close() = 0;
  virtual SinkLayout layout() const = 0;
  // Where the stream is being heard; false while that is not known yet.
  virtual bool position(SinkPosition& out) = 0;
  // The end of what has been written.
  virtual std::uint64_t writtenFrames() const = 0;
  // The first frame that may still be written over; writtenFrames() where none can be.
  virtual std::uint64_t rewritableFrom() = 0;
  // How many frames may be written now past writtenFrames(): what the device has room for.
  virtual std::uint64_t roomFrames() = 0;
  // Writes frames from `atFrame`, which lies from rewritableFrom() to writtenFrames(), no more
  // than fit; what was written past their end stays. False: the stream failed.
  virtual bool write(std::uint64_t atFrame, std::span<const std::int16_t> frames) = 0;
  // Nothing written from rewritableFrom() on sounds any more, and writing goes on from the
  // new writtenFrames().
  virtual bool discardAhead() = 0;
  // Sleeps until `deadlineNs` (monotonic; negative: none), until `wakeFd` is readable (it is
  // not read here), or until the device has news for state().
  virtual void wait(std::int64_t deadlineNs, int wakeFd) = 0;
  virtual std::uint64_t underruns() const = 0;
  // How far what position() says has been heard runs ahead of what really has: a far
  // server's line is put ahead of its sound.
  virtual std::uint64_t heardAheadFrames() const { return 0; }
  // How far off the line what it says it has heard may be from jitter alone. One heard
  // farther off while a run is on has slipped (it ran dry, or stood still, and went on from
  // where it was): it is opened again, and joins the run where the line is. Closer, the line
  // follows the device.
  virtual std::int64_t jitterUs() const { return 3000; }
  // What the figures call this device ("pulse", "alsa").
  virtual const char* name() const = 0;
};

// Monotonic nanoseconds; the time line's clock where no device plays. Any thread.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::int64_t nowNs() = 0;
};

}  // namespace keyclack
