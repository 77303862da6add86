// The worklet's renderer: every edge on its exact sample of the frame line, whatever the
// block sizes, over any length of run; runs that follow one another; late news and the bell.
#include "platform/web/run_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound/tick_time_line.h"

namespace keyclack {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kToneDivisor = 1355;

std::uint64_t edge(std::uint64_t tick) { return tickEdgeOffsetSamples(tick, kRate); }

// What the speaker must sound: the tone renderer, set by hand at each edge, sample by sample.
std::vector<float> reference(std::uint64_t startFrame, const std::vector<ToneSegment>& segments,
                             std::size_t frames) {
  ToneRenderer tone(kRate);
  std::vector<float> out;
  std::vector<float> sample(1);
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    for (const ToneSegment& s : segments) {
      if (frame == startFrame + edge(s.firstTick)) tone.setDivisor(s.divisor);
    }
    if (!segments.empty() && frame == startFrame + edge(segments.back().lastTick + 1)) {
      tone.setDivisor(0);
    }
    tone.renderInto(std::span<float>(sample));
    out.push_back(sample[0]);
  }
  return out;
}

void appendOne(RunRenderer& renderer, const ToneSegment& segment) {
  renderer.append(std::span<const ToneSegment>(&segment, 1));
}

std::vector<float> rendered(RunRenderer& renderer, std::uint64_t fromFrame, std::size_t frames,
                            std::size_t block) {
  std::vector<float> out(frames);
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    renderer.render(fromFrame + at, std::span<float>(out.data() + at, n));
  }
  return out;
}

TEST(RunRenderer, SoundsTheScheduleSampleForSampleInAnyBlockSize) {
  const std::uint64_t start = 1000;
  const std::vector<ToneSegment> segments{{0, 114, kToneDivisor},
                                          {115, 130, kSilenceDivisor},
                                          {131, 180, kToneDivisor},
                                          {181, 200, 2000}};
  const std::size_t frames = start + edge(201) + 500;
  const auto expected = reference(start, segments, frames);
  ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.1f);
  for (const std::size_t block : {128u, 1u, 37u}) {
    RunRenderer renderer(kRate);
    renderer.begin(start);
    renderer.append(segments);
    EXPECT_EQ(rendered(renderer, 0, frames, block), expected) << "blocks of " << block;
    EXPECT_EQ(renderer.lateFrames(), 0u);
  }
}

// Far into a long run the edge is still where round(k x 2048 x rate / 1193182) puts it.
TEST(RunRenderer, AnEdgeAnHourIntoTheRunFallsOnItsExactSample) {
  const std::uint64_t tick = 2'097'152;  // about an hour
  RunRenderer renderer(kRate);
  renderer.begin(0);
  const std::vector<ToneSegment> segments{{0, tick - 1, kSilenceDivisor},
                                          {tick, tick + 100, kToneDivisor}};
  renderer.append(segments);
  const std::uint64_t at = edge(tick);
  std::vector<float> before(at - 64);
  for (std::size_t i = 0; i < before.size(); i += 128) {
    renderer.render(
        i, std::span<float>(before).subspan(i, std::min<std::size_t>(128, before.size() - i)));
  }
  std::vector<float> around(128);
  renderer.render(at - 64, around);
  const auto first = std::find_if(around.begin(), around.end(), [](float v) { return v != 0; });
  EXPECT_EQ(first - around.begin(), 64);
}

TEST(RunRenderer, ARunBegunBehindAnotherLetsThatOnePlayToItsEnd) {
  RunRenderer renderer(kRate);
  renderer.begin(0);
  appendOne(renderer, {0, 99, kToneDivisor});
  std::vector<float> head(edge(50));
  renderer.render(0, head);
  // The next run is told while the first still sounds; it begins where the first ends.
  renderer.begin(edge(100));
  appendOne(renderer, {0, 49, kToneDivisor});
  std::vector<float> rest(edge(150) + 200 - head.size());
  renderer.render(head.size(), rest);
  const auto sounding = [&](std::uint64_t frame) { return rest[frame - head.size()] != 0.0f; };
  EXPECT_TRUE(sounding(edge(99)));
  EXPECT_TRUE(sounding(edge(100) + 10));
  EXPECT_TRUE(sounding(edge(150) - 5));
  EXPECT_FALSE(sounding(edge(150) + 10));
}

TEST(RunRenderer, EndSilencesAtOnceAndLateNewsKeepsTheTimeLine) {
  RunRenderer renderer(kRate);
  renderer.begin(0);
  appendOne(renderer, {0, 999, kToneDivisor});
  std::vector<float> block(128);
  renderer.render(0, block);
  renderer.end();
  renderer.render(128, block);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return v == 0; }));

  // A run due 100 frames ago: counted as late, and sounding where it would have been.
  renderer.begin(156);
  appendOne(renderer, {0, 999, kToneDivisor});
  EXPECT_EQ(renderer.lateFrames(), 100u);
  renderer.render(256, block);
  EXPECT_TRUE(std::any_of(block.begin(), block.end(), [](float v) { return v != 0; }));
}

TEST(RunRenderer, TheBellSoundsOnlyWhereNoRunDoes) {
  RunRenderer renderer(kRate);
  std::vector<float> block(edge(RunRenderer::kBellTicks) + 300);
  renderer.ringBell(0);
  renderer.render(0, block);
  EXPECT_NE(block[100], 0.0f);
  EXPECT_EQ(block.back(), 0.0f);

  renderer.begin(block.size());
  appendOne(renderer, {0, 999, kSilenceDivisor});
  renderer.ringBell(block.size());
  renderer.render(block.size(), block);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return v == 0; }));
}

}  // namespace
}  // namespace keyclack
