// Nothing allocates while the speaker sounds, on a device or silently: counted by replacing
// operator new in this binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/unit/audio/audio_test_fakes.h"

// The replacement pair is malloc and free underneath, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load()) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace keyclack::testing {
namespace {

class Allocation : public ::testing::TestWithParam<bool> {};

// Two letters back to back through the real tone output: the device opens and lingers, or
// the clock paces the ticks; the probe shows that the counter sees an allocation at all.
TEST_P(Allocation, NoneWhileTheEngineSounds) {
  const bool onDevice = GetParam();
  FakeSink sink;
  sink.keepSamples = false;
  FakeClock clock;
  SpeakerEngine engine(onDevice ? &sink : nullptr, clock);
  EngineSpeaker speaker(engine);
  ToneOutput output(speaker);
  output.initToneOutput();

  allocations = 0;
  counting = true;
  ::operator delete(::operator new(1));
  const long seenByProbe = allocations.exchange(0);
  queueLetterE(output);
  output.startOutput();
  bool queuedSecond = false;
  for (int steps = 0; steps < 100'000 && engine.counters().ticks < 900; ++steps) {
    // As the trainer does once the first letter's wait has ended, before its last rest.
    if (!queuedSecond && engine.counters().ticks >= 395) {
      queueLetterE(output);
      queuedSecond = true;
    }
    const EngineWait wait = engine.step();
    clock.ns =
        wait == EngineWait::UntilDue ? std::max(clock.ns, engine.wakeAtNs()) : clock.ns + 1'000'000;
  }
  counting = false;

  EXPECT_EQ(seenByProbe, 1);
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_GE(engine.counters().ticks, 900u);
  EXPECT_EQ(engine.counters().deviceOpens, onDevice ? 1u : 0u);
  output.shutdownToneOutput();
}

INSTANTIATE_TEST_SUITE_P(Speaker, Allocation, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OnADevice" : "Silently"; });

}  // namespace
}  // namespace keyclack::testing
