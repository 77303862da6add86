// Nothing allocates while a pattern sounds.
#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/allocation_counter.h"
#include "trainer/morse_table.h"

namespace keyclack::testing {
namespace {

TEST(Allocation, NoneWhileQueueingWaitingAndSounding) {
  VirtualSound sound;
  std::string twentyNotes = "T45 O3 L24";  // fills the queue, so the retry path runs too
  for (int i = 0; i < 20; ++i) twentyNotes += " A";
  const std::string_view sos[] = {*patternOfCharacter('S'), *patternOfCharacter('O'),
                                  *patternOfCharacter('S'), wordGapPattern()};

  const long seenByProbe = startCountingAllocations();
  sound.player.playPattern(twentyNotes);
  for (std::string_view pattern : sos) sound.player.playPattern(pattern);
  sound.output.waitUntilStopped();
  const long allocated = stopCountingAllocations();

  EXPECT_EQ(seenByProbe, 1);
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(sound.speaker.tones().size(), 29u);  // 20 notes, then S O S
}

}  // namespace
}  // namespace keyclack::testing
