// A clock that reads whatever the test sets.
#pragma once

#include "base/platform_services.h"

namespace keyclack::testing {

class FixedClock final : public TimeSource {
 public:
  explicit FixedClock(LocalTime time = {}) : time_(time) {}
  void set(LocalTime time) { time_ = time; }
  LocalTime now() override { return time_; }

 private:
  LocalTime time_;
};

}  // namespace keyclack::testing
