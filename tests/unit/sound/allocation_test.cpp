// Nothing allocates while a pattern sounds: counted by replacing operator new in this binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/fakes/virtual_speaker.h"
#include "trainer/morse_table.h"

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

TEST(Allocation, NoneWhileQueueingWaitingAndSounding) {
  VirtualSound sound;
  std::string twentyNotes = "T45 O3 L24";  // fills the queue, so the retry path runs too
  for (int i = 0; i < 20; ++i) twentyNotes += " A";
  const std::string_view sos[] = {*patternOfCharacter('S'), *patternOfCharacter('O'),
                                  *patternOfCharacter('S'), wordGapPattern()};

  allocations = 0;
  counting = true;
  ::operator delete(::operator new(1));  // shows that the counter sees an allocation at all
  const long seenByProbe = allocations.exchange(0);
  sound.player.playPattern(twentyNotes);
  for (std::string_view pattern : sos) sound.player.playPattern(pattern);
  sound.output.waitUntilStopped();
  counting = false;

  EXPECT_EQ(seenByProbe, 1);
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(sound.speaker.tones().size(), 29u);  // 20 notes, then S O S
}

}  // namespace
}  // namespace keyclack::testing
