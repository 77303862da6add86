// Process services and console modes that record what the run-time services do with them.
#pragma once

#include <string>
#include <vector>

#include "base/platform_services.h"

namespace keyclack::testing {

// One ordered record of platform steps, shared by the fakes of a test.
struct StepLog {
  std::vector<std::string> steps;
  void add(std::string step) { steps.push_back(std::move(step)); }
};

class FakeProcessServices final : public ProcessServices {
 public:
  explicit FakeProcessServices(StepLog& log) : log_(log) {}

  PlatformVersion version{6, 1};
  bool inputConsole = true;
  bool outputConsole = true;
  int failWritesAfter = -1;  // bytes accepted before writes fail; -1 never fails
  std::string output;        // every byte written to standard output

  PlatformVersion platformVersion() override { return version; }
  bool inputIsConsole() override { return inputConsole; }
  bool outputIsConsole() override { return outputConsole; }
  bool writeOutputByte(std::uint8_t byte) override {
    if (failWritesAfter >= 0 && static_cast<int>(output.size()) >= failWritesAfter) return false;
    if (output.empty() || log_.steps.empty() || log_.steps.back() != "write") log_.add("write");
    output.push_back(static_cast<char>(byte));
    return true;
  }
  void takeOverDeviceErrors() override { log_.add("takeOverDeviceErrors"); }
  void restoreDeviceErrors() override { log_.add("restoreDeviceErrors"); }
  void shortWait() override { log_.add("shortWait"); }

 private:
  StepLog& log_;
};

class FakeConsoleModes final : public ConsoleModes {
 public:
  explicit FakeConsoleModes(StepLog& log) : log_(log) {}
  void takeOver() override { log_.add("takeOverConsole"); }
  void giveBack() override { log_.add("giveBackConsole"); }

 private:
  StepLog& log_;
};

}  // namespace keyclack::testing
