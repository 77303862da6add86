// The audio back end's threads take no signal sent to the process: those belong to the
// trainer thread, whose handlers hand the terminal back and must not run beside its drawing.
// Threads these threads start (a sound library's own) inherit the same mask. Faults stay
// with the thread that causes them.
#pragma once

#include <pthread.h>

#include <csignal>
#include <thread>
#include <utility>

namespace keyclack {

// Any thread; the caller's own mask is the same before and after. `name` (at most 15
// characters, a literal) is what tools such as top show for the thread.
template <typename Function>
std::thread startSignalFreeThread(const char* name, Function&& function) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&blocked, fault);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread thread([name, run = std::forward<Function>(function)]() mutable {
    ::pthread_setname_np(::pthread_self(), name);
    run();
  });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace keyclack
