#include "platform/system/linux_services.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform/posix/write_all.h"

namespace keyclack {

bool isControllingTerminal(int fd) {
  // Only the controlling terminal answers with our own session.
  if (!isatty(fd)) return false;
  const pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

PlatformVersion LinuxProcessServices::platformVersion() {
  struct utsname name {};
  // The kernel's release, which the start-up check compares with 2.10 (program/startup.h). If
  // the kernel will not say, it is new enough to run us.
  PlatformVersion version{2, 10};
  if (uname(&name) == 0) {
    int major = 0, minor = 0;
    if (std::sscanf(name.release, "%d.%d", &major, &minor) == 2) version = {major, minor};
  }
  return version;
}

bool LinuxProcessServices::inputIsConsole() { return isControllingTerminal(STDIN_FILENO); }
bool LinuxProcessServices::outputIsConsole() { return isControllingTerminal(STDOUT_FILENO); }

bool LinuxProcessServices::writeOutputByte(std::uint8_t byte) {
  // A reader that never drains the pipe must not hang the end of the program.
  constexpr int kWaitForReaderMs = 2000;
  return writeAll(STDOUT_FILENO, &byte, 1, kWaitForReaderMs);
}

void LinuxProcessServices::takeOverDeviceErrors() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigpipeSaved_ = sigaction(SIGPIPE, &ignore, &savedSigpipe_) == 0;
}

void LinuxProcessServices::restoreDeviceErrors() {
  if (!sigpipeSaved_) return;
  sigaction(SIGPIPE, &savedSigpipe_, nullptr);
  sigpipeSaved_ = false;
}

void LinuxProcessServices::shortWait() {
  // Long enough that a key still held from the stop is discarded, short enough not to feel slow.
  struct timespec pause {
    0, 150'000'000
  };
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

LocalTime LocalClock::now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  // Hundredths are truncated, as a clock that counts them would show them.
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
}

int StandardInputBytes::readByte() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      struct pollfd ready {
        STDIN_FILENO, POLLIN, 0
      };
      poll(&ready, 1, -1);
      continue;
    }
    return -1;
  }
}

bool StandardInputBytes::byteWaiting() {
  struct pollfd ready {
    STDIN_FILENO, POLLIN, 0
  };
  return poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

}  // namespace keyclack
