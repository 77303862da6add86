#include "base/raising_steps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace keyclack {
namespace {

std::string addressText(CodeLocation location) {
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
    EXPECT_EQ(location.offset, lastOffset[location.segment] + 1) << addressText(location);
    lastOffset[location.segment] = location.offset;
  }
}

// The addresses a report can show, and the step each one names: a report is read here.
TEST(RaisingSteps, EveryReportedAddressNamesOneStep) {
  const std::map<std::string, RaisingStep> reported = {
      {"0B20:0001", RaisingStep::ToneStorage},
      {"0B20:0002", RaisingStep::UnknownCommand},
      {"0B20:0003", RaisingStep::MissingArgument},
      {"0B20:0004", RaisingStep::ArgumentOutOfRange},
      {"0B20:0005", RaisingStep::ForbiddenAccidental},
      {"0B20:0006", RaisingStep::BadArticulation},
      {"0B20:0007", RaisingStep::TooManyDigits},
      {"0B20:0008", RaisingStep::BadReference},
      {"0B20:0009", RaisingStep::UnknownVariable},
      {"0B20:000A", RaisingStep::ReferenceTypeMismatch},
      {"0B20:000B", RaisingStep::NestingTooDeep},
      {"0C30:0001", RaisingStep::LeftPartCount},
      {"0C30:0002", RaisingStep::RightPartCount},
      {"0C30:0003", RaisingStep::JoinTooLong},
      {"0C30:0004", RaisingStep::SetColorsRange},
      {"0C30:0005", RaisingStep::PlaceCursorRange},
      {"0C30:0006", RaisingStep::AnswerOutOfSpace},
      {"0C30:0007", RaisingStep::InputRanOut},
      {"0D40:0001", RaisingStep::TrainerOutOfMemory},
  };
  EXPECT_EQ(reported.size(), kRaisingSteps.size());
  for (const auto& [address, step] : reported) {
    EXPECT_EQ(addressText(locationOf(step)), address);
  }
}

}  // namespace
}  // namespace keyclack
