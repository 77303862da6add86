// The operating system's process services, clock and standard input on Linux.
#pragma once

#include <csignal>

#include "base/platform_services.h"
#include "console/standard_input_keys.h"

namespace keyclack {

class LinuxProcessServices final : public ProcessServices {
 public:
  PlatformVersion platformVersion() override;
  bool inputIsConsole() override;
  bool outputIsConsole() override;
  bool writeOutputByte(std::uint8_t byte) override;
  // SIGPIPE ignored: a write to a closed pipe comes back as EPIPE.
  void takeOverDeviceErrors() override;
  void restoreDeviceErrors() override;
  void shortWait() override;

 private:
  bool sigpipeSaved_ = false;
  struct sigaction savedSigpipe_ {};
};

class LocalClock final : public TimeSource {
 public:
  LocalTime now() override;
};

// Standard input read one byte at a time, unbuffered, so nothing is read ahead of need.
class StandardInputBytes final : public ByteSource {
 public:
  int readByte() override;
  bool byteWaiting() override;
};

// Whether the descriptor is a terminal and is the controlling terminal itself.
bool isControllingTerminal(int fd);

}  // namespace keyclack
