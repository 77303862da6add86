/*
 * Checks the table that gives each raising step a segment and offset, so that an address in an
 * error report leads back to one step. The tests walk the rows in table order and compare
 * addresses as text.
 */
#include "base/raising_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace keyclack {
namespace {

std::string addressText(CodeLocation location) {
  // Two four-digit hex parts, the colon and the terminator fill the ten bytes exactly.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", location.segment, location.offset);
  return text;
}

std::vector<RaisingStep> allSteps() {
  std::vector<RaisingStep> steps;
  for (const RaisingStepRow& row : kRaisingSteps) steps.push_back(row.step);
  return steps;
}

TEST(RaisingSteps, EveryStepHasALocationOfItsOwn) {
  std::set<std::string> seen;
  for (RaisingStep step : allSteps()) {
    EXPECT_TRUE(seen.insert(addressText(locationOf(step))).second)
        << "step " << static_cast<int>(step) << " shares " << addressText(locationOf(step));
  }
}

TEST(RaisingSteps, OffsetsCountTheStepsOfEachSegmentFromOne) {
  std::map<std::uint16_t, std::uint16_t> lastOffset;
  for (RaisingStep step : allSteps()) {
    const CodeLocation location = locationOf(step);
    EXPECT_TRUE(location.segment == segment::kSound || location.segment == segment::kConsole ||
                location.segment == segment::kProgram)
        << addressText(location);
    // A segment not met before starts at 0 in the map, so its first step must have offset 1. Rows
    // of different segments may alternate, but within one segment they must ascend without gaps.
    EXPECT_EQ(location.offset, lastOffset[location.segment] + 1) << addressText(location);
    lastOffset[location.segment] = location.offset;
  }
}

// A report is read back by its address: every address from 1 to the last offset of each
// segment names exactly one step, and no step lies outside them.
TEST(RaisingSteps, EveryReportedAddressNamesOneStep) {
  std::map<std::string, int> stepsAt;
  std::map<std::uint16_t, std::uint16_t> lastOffset;
  for (RaisingStep step : allSteps()) {
    const CodeLocation location = locationOf(step);
    ++stepsAt[addressText(location)];
    lastOffset[location.segment] = std::max(lastOffset[location.segment], location.offset);
  }
  std::size_t addresses = 0;
  for (const auto& [segment, last] : lastOffset) {
    for (std::uint16_t offset = 1; offset <= last; ++offset) {
      // Looking up a missing address adds it with count 0. With offsets 1, 2 and 4, address 3
      // fails here and both totals below come out one too high.
      EXPECT_EQ(stepsAt[addressText({segment, offset})], 1) << addressText({segment, offset});
      ++addresses;
    }
  }
  EXPECT_EQ(addresses, kRaisingSteps.size());
  EXPECT_EQ(stepsAt.size(), kRaisingSteps.size());
}

}  // namespace
}  // namespace keyclack
