// Which device an opening takes, and that every call then goes to it alone.
#include "platform/audio/device_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/audio/audio_test_fakes.h"

namespace keyclack::testing {
namespace {

// Each table row scripts what the devices answer when a DeviceChain opens them in order, and the
// parameterized test checks the result, the attempts and where later calls land. A refusal moves
// the chain on to the next device, while a success or a missing answer ends the search.
struct ChainCase {
  std::vector<OpenResult> answers;  // what each device in order answers
  OpenResult result;
  int opened;                 // index of the device that opened; -1 none
  std::vector<int> attempts;  // open attempts per device
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ChainCase's namespace;
// without it a failing case prints as raw bytes.
void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.answers.size() << " devices, opened " << c.opened;
}

class Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Chain, OpensTheFirstThatOpensAndStopsAtOneThatDoesNotAnswer) {
  const ChainCase& c = GetParam();
  std::vector<std::unique_ptr<PcmSink>> owned;
  // Plain pointers for inspecting the fakes once the chain owns them; they stay valid only as long
  // as the chain keeps its devices.
  std::vector<FakeSink*> devices;
  for (std::size_t i = 0; i < c.answers.size(); ++i) {
    auto device = std::make_unique<FakeSink>();
    device->openAnswer = c.answers[i];
    device->name = i == 0 ? "first" : "second";
    device->keepSamples = false;
    devices.push_back(device.get());
    owned.push_back(std::move(device));
  }
  DeviceChain chain(std::move(owned));
  PcmFormat got;

  EXPECT_EQ(chain.open(PcmFormat{}, got), c.result);
  std::vector<int> attempts;
  for (const FakeSink* device : devices) attempts.push_back(device->openAttempts);
  EXPECT_EQ(attempts, c.attempts);

  std::uint32_t room = 0;
  const std::int16_t samples[8] = {};
  // Has to return here, since -1 must not index devices below.
  if (c.opened < 0) {
    EXPECT_EQ(chain.deviceName(), nullptr);
    EXPECT_EQ(chain.waitForRoom(10, room), SinkStatus::Failed);
    EXPECT_EQ(chain.write(samples), SinkStatus::Failed);
    return;
  }
  EXPECT_STREQ(chain.deviceName(), devices[c.opened]->name);
  EXPECT_EQ(chain.waitForRoom(10, room), SinkStatus::Ready);
  EXPECT_EQ(chain.write(samples), SinkStatus::Ready);
  // For {Refused, Opened} the eight samples must give counts of 0 and 8.
  for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
    EXPECT_EQ(devices[i]->framesTaken, i == c.opened ? 8 : 0) << "device " << i;
  }
  chain.close();
  EXPECT_FALSE(devices[c.opened]->isOpen);
  EXPECT_EQ(chain.deviceName(), nullptr);
}

using R = OpenResult;
// In the NoAnswer, Opened row the second device would open, yet its attempt count must stay 0.
INSTANTIATE_TEST_SUITE_P(
    DeviceChain, Chain,
    ::testing::Values(ChainCase{{R::Opened, R::Opened}, R::Opened, 0, {1, 0}},
                      ChainCase{{R::Refused, R::Opened}, R::Opened, 1, {1, 1}},
                      ChainCase{{R::Refused, R::Refused}, R::Refused, -1, {1, 1}},
                      ChainCase{{R::NoAnswer, R::Opened}, R::NoAnswer, -1, {1, 0}},
                      ChainCase{{R::Refused, R::NoAnswer}, R::NoAnswer, -1, {1, 1}}));

}  // namespace
}  // namespace keyclack::testing
