/*
 * Lets the PulseAudio client library run on its caller's thread, by giving it a main loop table
 * whose events live in fixed pools of slots. The library adds, changes and frees events through
 * the table, which only edits slots; run() then makes one pass: it works out how long to sleep,
 * polls once, calls back what is ready and last of all empties the freed slots. Freeing only marks
 * a slot dead until then, so callbacks may free events, their own included, in mid-pass. No lock
 * guards the pools, so calls from different threads must not overlap.
 */
#include "platform/audio/pulse_loop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

#include "platform/audio/wake_wait.h"

namespace keyclack {
namespace {

// The client library marks a time on the monotonic clock with this bit in the microseconds,
// which never reach it otherwise; a time without it is on the wall clock.
constexpr long kMonotonicMark = 1L << 30;

// Turns the library's time into monotonic nanoseconds. Marked, 12 s and 250000 us with the bit set
// give 12'250'000'000. Unmarked, only the distance from the wall clock's present counts: asked for
// 100.5 s when it reads 100.2 s, it falls 0.3 s from now. The 0 for null is never waited for, as
// the callers leave such an event disabled.
std::int64_t dueOf(const timeval* when) {
  if (when == nullptr) return 0;
  const long micros = when->tv_usec;
  if ((micros & kMonotonicMark) != 0) {
    return static_cast<std::int64_t>(when->tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(micros & ~kMonotonicMark) * 1000;
  }
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const std::int64_t wallNs = static_cast<std::int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
  const std::int64_t askedNs = static_cast<std::int64_t>(when->tv_sec) * 1'000'000'000 +
                               static_cast<std::int64_t>(micros) * 1000;
  return monotonicNs() + (askedNs - wallNs);
}

// Hang-ups and errors need no flag here: poll reports them unasked, and eventFlagsOf() passes them
// on.
short pollFlagsOf(pa_io_event_flags_t events) {
  return static_cast<short>(((events & PA_IO_EVENT_INPUT) != 0 ? POLLIN : 0) |
                            ((events & PA_IO_EVENT_OUTPUT) != 0 ? POLLOUT : 0));
}

pa_io_event_flags_t eventFlagsOf(short revents) {
  return static_cast<pa_io_event_flags_t>(
      ((revents & POLLIN) != 0 ? PA_IO_EVENT_INPUT : 0) |
      ((revents & POLLOUT) != 0 ? PA_IO_EVENT_OUTPUT : 0) |
      ((revents & POLLHUP) != 0 ? PA_IO_EVENT_HANGUP : 0) |
      ((revents & (POLLERR | POLLNVAL)) != 0 ? PA_IO_EVENT_ERROR : 0));
}

// A dead slot still counts as used, so it is not handed out again before freeDead() has emptied
// it. Null when the pool is full, which the callers pass on to the library as a failed creation.
template <typename Pool>
auto* freeSlot(Pool& pool) {
  for (auto& slot : pool) {
    if (!slot.used) return &slot;
  }
  return static_cast<typename Pool::value_type*>(nullptr);
}

}  // namespace

PulseLoop::PulseLoop() {
  // The table and every slot hold this loop's address, so the loop must stay where it was built
  // while the library uses it.
  api_.userdata = this;
  api_.io_new = &PulseLoop::ioNew;
  api_.io_enable = &PulseLoop::ioEnable;
  api_.io_free = &PulseLoop::ioFree;
  api_.io_set_destroy = &PulseLoop::ioSetDestroy;
  api_.time_new = &PulseLoop::timeNew;
  api_.time_restart = &PulseLoop::timeRestart;
  api_.time_free = &PulseLoop::timeFree;
  api_.time_set_destroy = &PulseLoop::timeSetDestroy;
  api_.defer_new = &PulseLoop::deferNew;
  api_.defer_enable = &PulseLoop::deferEnable;
  api_.defer_free = &PulseLoop::deferFree;
  api_.defer_set_destroy = &PulseLoop::deferSetDestroy;
  api_.quit = &PulseLoop::quit;
}

pa_io_event* PulseLoop::ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                              pa_io_event_cb_t callback, void* userdata) {
  Io* io = freeSlot(of(api).io_);
  if (io == nullptr) return nullptr;
  *io = {true, false, fd, events, callback, nullptr, userdata, &of(api)};
  // The handle the library gets is the slot's own address, which the other calls cast straight
  // back; slots must therefore never move.
  return reinterpret_cast<pa_io_event*>(io);
}

void PulseLoop::ioEnable(pa_io_event* event, pa_io_event_flags_t events) {
  reinterpret_cast<Io*>(event)->events = events;
}

void PulseLoop::ioFree(pa_io_event* event) { reinterpret_cast<Io*>(event)->dead = true; }

void PulseLoop::ioSetDestroy(pa_io_event* event, pa_io_event_destroy_cb_t destroy) {
  reinterpret_cast<Io*>(event)->destroy = destroy;
}

pa_time_event* PulseLoop::timeNew(pa_mainloop_api* api, const timeval* when,
                                  pa_time_event_cb_t callback, void* userdata) {
  Time* time = freeSlot(of(api).time_);
  if (time == nullptr) return nullptr;
  *time = {true,     false,   when != nullptr, dueOf(when), when != nullptr ? *when : timeval{},
           callback, nullptr, userdata,        &of(api)};
  return reinterpret_cast<pa_time_event*>(time);
}

void PulseLoop::timeRestart(pa_time_event* event, const timeval* when) {
  Time& time = *reinterpret_cast<Time*>(event);
  // A null time only disarms the event: its slot and last asked time stay, and a later restart
  // arms it again.
  time.enabled = when != nullptr;
  if (when != nullptr) {
    time.asked = *when;
    time.dueNs = dueOf(when);
  }
}

void PulseLoop::timeFree(pa_time_event* event) { reinterpret_cast<Time*>(event)->dead = true; }

void PulseLoop::timeSetDestroy(pa_time_event* event, pa_time_event_destroy_cb_t destroy) {
  reinterpret_cast<Time*>(event)->destroy = destroy;
}

pa_defer_event* PulseLoop::deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                    void* userdata) {
  Defer* defer = freeSlot(of(api).defer_);
  if (defer == nullptr) return nullptr;
  *defer = {true, false, true, callback, nullptr, userdata, &of(api)};
  return reinterpret_cast<pa_defer_event*>(defer);
}

void PulseLoop::deferEnable(pa_defer_event* event, int enabled) {
  reinterpret_cast<Defer*>(event)->enabled = enabled != 0;
}

void PulseLoop::deferFree(pa_defer_event* event) { reinterpret_cast<Defer*>(event)->dead = true; }

void PulseLoop::deferSetDestroy(pa_defer_event* event, pa_defer_event_destroy_cb_t destroy) {
  reinterpret_cast<Defer*>(event)->destroy = destroy;
}

void PulseLoop::run(std::int64_t deadlineNs, int wakeFd) {
  // Negative means no deadline, so a plain minimum would pick the wrong one: -1 and 8 s give 8 s,
  // 5 s and 8 s give 5 s, and two negatives leave the sleep unbounded.
  std::int64_t until = deadlineNs < 0 ? wakeNs_
                       : wakeNs_ < 0  ? deadlineNs
                                      : std::min(deadlineNs, wakeNs_);
  // A wake time holds for one pass only; whoever still needs it must set it again.
  wakeNs_ = -1;
  for (const Defer& defer : defer_) {
    // An enabled deferred event is due at once: 0 lies in the past, so the poll below returns
    // without sleeping.
    if (defer.used && !defer.dead && defer.enabled) until = 0;
  }
  for (const Time& time : time_) {
    if (time.used && !time.dead && time.enabled) {
      until = until < 0 ? time.dueNs : std::min(until, time.dueNs);
    }
  }
  std::array<pollfd, std::tuple_size_v<decltype(io_)> + 1> fds{};
  std::array<Io*, std::tuple_size_v<decltype(io_)>> polled{};
  std::size_t count = 0;
  for (Io& io : io_) {
    // An event with no flags is left out altogether, as poll would still report hang-ups on its
    // descriptor and wake the loop over and over.
    if (!io.used || io.dead || io.events == PA_IO_EVENT_NULL) continue;
    polled[count] = &io;
    fds[count++] = {io.fd, pollFlagsOf(io.events), 0};
  }
  const std::size_t ioCount = count;
  // Placed after the library's descriptors and beyond ioCount, so it ends the sleep but is neither
  // called back nor read; the caller has to drain it.
  if (wakeFd >= 0) fds[count++] = {wakeFd, POLLIN, 0};
  timespec timeout{};
  const timespec* bound = nullptr;
  if (until >= 0) {
    const std::int64_t leftNs = std::max<std::int64_t>(0, until - monotonicNs());
    timeout.tv_sec = static_cast<time_t>(leftNs / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(leftNs % 1'000'000'000);
    bound = &timeout;
  }
  // An interrupted or failed poll ends the pass with nothing called back; dead slots then wait for
  // a later pass.
  if (::ppoll(fds.data(), count, bound, nullptr) < 0) return;

  for (Defer& defer : defer_) {
    // Unlike a time event, a deferred one stays enabled after its call and runs in each pass until
    // the library disables or frees it.
    if (defer.used && !defer.dead && defer.enabled) {
      defer.callback(&api_, reinterpret_cast<pa_defer_event*>(&defer), defer.userdata);
    }
  }
  for (std::size_t i = 0; i < ioCount; ++i) {
    Io& io = *polled[i];
    // Looked at again because a callback earlier in this pass may have freed the event since it
    // was polled.
    if (fds[i].revents == 0 || !io.used || io.dead) continue;
    io.callback(&api_, reinterpret_cast<pa_io_event*>(&io), io.fd, eventFlagsOf(fds[i].revents),
                io.userdata);
  }
  const std::int64_t now = monotonicNs();
  for (Time& time : time_) {
    if (!time.used || time.dead || !time.enabled || time.dueNs > now) continue;
    // Cleared before the call, not after, so that a restart made inside the callback is kept.
    time.enabled = false;  // a time event fires once, until restarted
    time.callback(&api_, reinterpret_cast<pa_time_event*>(&time), &time.asked, time.userdata);
  }
  freeDead();
}

void PulseLoop::freeDead() {
  for (Io& io : io_) {
    if (!io.used || !io.dead) continue;
    // Called before the slot is emptied, while its userdata is still there to be released.
    if (io.destroy != nullptr) io.destroy(&api_, reinterpret_cast<pa_io_event*>(&io), io.userdata);
    io = Io{};
  }
  for (Time& time : time_) {
    if (!time.used || !time.dead) continue;
    if (time.destroy != nullptr) {
      time.destroy(&api_, reinterpret_cast<pa_time_event*>(&time), time.userdata);
    }
    time = Time{};
  }
  for (Defer& defer : defer_) {
    if (!defer.used || !defer.dead) continue;
    if (defer.destroy != nullptr) {
      defer.destroy(&api_, reinterpret_cast<pa_defer_event*>(&defer), defer.userdata);
    }
    defer = Defer{};
  }
}

void PulseLoop::clear() {
  // Otherwise a wake time left from before would cut short the first sleep of the next use.
  wakeNs_ = -1;
  // What the library still held is gone with it: nothing is called back.
  io_.fill(Io{});
  time_.fill(Time{});
  defer_.fill(Defer{});
}

}  // namespace keyclack
