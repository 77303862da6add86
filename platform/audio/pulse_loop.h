// A main loop for the sound server's client library, run on the audio thread's own poll. Its
// events come from fixed pools, so that once a stream is open it allocates nothing: the stock
// loop allocates a timer for every answer awaited from the server. Audio thread only.
#pragma once

#include <pulse/mainloop-api.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace keyclack {

class PulseLoop {
 public:
  PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_mainloop_api* api() { return &api_; }
  // Sleeps until monotonic `deadlineNs` (negative: none; now or earlier: not at all), until
  // `wakeFd` is readable (-1: none; not read here) or until an event is due, then runs what is.
  void run(std::int64_t deadlineNs, int wakeFd);
  // The next run returns by monotonic `ns` at the latest, whatever its deadline.
  void wakeBy(std::int64_t ns) { wakeNs_ = wakeNs_ < 0 ? ns : std::min(wakeNs_, ns); }
  // Frees every event without calling back; the library's objects that held them must be
  // gone.
  void clear();

 private:
  struct Io {
    bool used = false;
    bool dead = false;
    int fd = -1;
    pa_io_event_flags_t events = PA_IO_EVENT_NULL;
    pa_io_event_cb_t callback = nullptr;
    pa_io_event_destroy_cb_t destroy = nullptr;
    void* userdata = nullptr;
    PulseLoop* loop = nullptr;
  };
  struct Time {
    bool used = false;
    bool dead = false;
    bool enabled = false;
    std::int64_t dueNs = 0;
    timeval asked{};
    pa_time_event_cb_t callback = nullptr;
    pa_time_event_destroy_cb_t destroy = nullptr;
    void* userdata = nullptr;
    PulseLoop* loop = nullptr;
  };
  struct Defer {
    bool used = false;
    bool dead = false;
    bool enabled = false;
    pa_defer_event_cb_t callback = nullptr;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    void* userdata = nullptr;
    PulseLoop* loop = nullptr;
  };

  static PulseLoop& of(pa_mainloop_api* api) { return *static_cast<PulseLoop*>(api->userdata); }
  static pa_io_event* ioNew(pa_mainloop_api*, int, pa_io_event_flags_t, pa_io_event_cb_t, void*);
  static void ioEnable(pa_io_event*, pa_io_event_flags_t);
  static void ioFree(pa_io_event*);
  static void ioSetDestroy(pa_io_event*, pa_io_event_destroy_cb_t);
  static pa_time_event* timeNew(pa_mainloop_api*, const timeval*, pa_time_event_cb_t, void*);
  static void timeRestart(pa_time_event*, const timeval*);
  static void timeFree(pa_time_event*);
  static void timeSetDestroy(pa_time_event*, pa_time_event_destroy_cb_t);
  static pa_defer_event* deferNew(pa_mainloop_api*, pa_defer_event_cb_t, void*);
  static void deferEnable(pa_defer_event*, int);
  static void deferFree(pa_defer_event*);
  static void deferSetDestroy(pa_defer_event*, pa_defer_event_destroy_cb_t);
  static void quit(pa_mainloop_api*, int) {}
  void freeDead();

  pa_mainloop_api api_{};
  std::int64_t wakeNs_ = -1;
  std::array<Io, 32> io_{};
  std::array<Time, 64> time_{};
  std::array<Defer, 32> defer_{};
};

}  // namespace keyclack
