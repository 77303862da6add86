// What the run-time services need from the operating system, beside the display,
// keys and speaker. Realised in platform/system; faked in tests.
#pragma once

#include <cstdint>

namespace keyclack {

struct PlatformVersion {
  int major = 0;
  int minor = 0;
};

// Local wall-clock time, to whole hundredths.
struct LocalTime {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual LocalTime now() = 0;
};

// Called from the trainer thread only.
class ProcessServices {
 public:
  virtual ~ProcessServices() = default;
  virtual PlatformVersion platformVersion() = 0;
  // A standard handle counts as the console only when it is the controlling terminal.
  virtual bool inputIsConsole() = 0;
  virtual bool outputIsConsole() = 0;
  // One byte to standard output; false on a device error (closed pipe, full disk).
  virtual bool writeOutputByte(std::uint8_t byte) = 0;
  // For the run, a device error on standard output (a reader that went away) comes back as
  // a failed writeOutputByte instead of ending the process; restored at the end.
  virtual void takeOverDeviceErrors() = 0;
  virtual void restoreDeviceErrors() = 0;
  // The pause's short wait before the keyboard queue is emptied.
  virtual void shortWait() = 0;
};

}  // namespace keyclack

namespace keyclack {

// The console's modes (on a terminal: raw mode and the signal hooks), taken over for the
// run and given back at the end. Trainer thread only.
class ConsoleModes {
 public:
  virtual ~ConsoleModes() = default;
  virtual void takeOver() = 0;
  virtual void giveBack() = 0;
};

}  // namespace keyclack
