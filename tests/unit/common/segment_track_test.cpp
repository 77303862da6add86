// The segment track: each placed segment's edges on their exact frames whatever the blocks it
// is rendered in, holes and the time before tick 0 silent, a joining device's muted tone, and
// a full track that takes more once it has rendered some.
#include "platform/common/segment_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound/tick_time_line.h"

namespace keyclack {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kTone = 1355;
constexpr std::uint16_t kHigher = 1000;

std::uint64_t edge(std::uint64_t tick) { return tickEdgeOffsetSamples(tick, kRate); }

// Sample by sample: the tone renderer given each divisor on the frame where it starts.
std::vector<std::int16_t> reference(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& at,
                                    std::size_t frames) {
  ToneRenderer tone(kRate);
  std::vector<std::int16_t> out(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (const auto& [from, divisor] : at) {
      if (from == frame) tone.setDivisor(divisor);
    }
    tone.renderInto(std::span<std::int16_t>(out).subspan(frame, 1));
  }
  return out;
}

std::vector<std::int16_t> rendered(SegmentTrack& track, std::size_t frames, std::size_t block) {
  std::vector<std::int16_t> out(frames);
  for (std::size_t at = 0; at < frames; at += block) {
    track.render(at, std::span<std::int16_t>(out).subspan(at, std::min(block, frames - at)));
  }
  return out;
}

TEST(SegmentTrack, SoundsEachSegmentFromItsEdgeWithHolesAndTheTimeBeforeTickZeroSilent) {
  const std::uint64_t zero = 333;
  // Ticks 40 to 59 never came (a segment lost on the way): silence there.
  const std::vector<ToneSegment> run{
      {0, 19, kTone}, {20, 39, kTone}, {60, 79, kHigher}, {80, 89, kSilenceDivisor}};
  const std::size_t frames = zero + edge(90) + 300;
  const auto expected = reference({{zero, kTone},
                                   {zero + edge(40), 0},
                                   {zero + edge(60), kHigher},
                                   {zero + edge(80), kSilenceDivisor}},
                                  frames);
  ASSERT_NE(expected[zero + edge(30)], 0) << "the tone goes on unbroken across its two segments";
  for (const std::size_t block : {1u, 128u, 1000u, 100000u}) {
    SegmentTrack track(kRate);
    for (const ToneSegment& segment : run) ASSERT_TRUE(track.place(zero, segment));
    EXPECT_EQ(rendered(track, frames, block), expected) << "blocks of " << block;
    EXPECT_TRUE(track.empty()) << "everything rendered is forgotten";
  }
}

TEST(SegmentTrack, ATonePlacedBeforeTheMuteStaysSilentAndTheNextSounds) {
  SegmentTrack track(kRate);
  track.place(0, {0, 99, kTone});
  track.place(0, {100, 199, kHigher});
  track.muteBefore(edge(50));
  std::vector<std::int16_t> out(edge(200));
  track.render(edge(50), std::span<std::int16_t>(out).subspan(edge(50)));
  const auto sounds = [&](std::uint64_t from, std::uint64_t to) {
    return std::any_of(out.begin() + from, out.begin() + to, [](std::int16_t s) { return s != 0; });
  };
  EXPECT_FALSE(sounds(edge(50), edge(100)));
  EXPECT_TRUE(sounds(edge(100), edge(200)));
}

TEST(SegmentTrack, AFullTrackRefusesMoreUntilItHasRenderedSome) {
  SegmentTrack track(kRate);
  std::uint64_t tick = 0;
  while (track.place(0, {tick, tick, kTone})) ++tick;
  EXPECT_EQ(tick, SegmentTrack::kMostSegments);
  EXPECT_EQ(track.last().endFrame, edge(tick));
  std::vector<std::int16_t> out(edge(2));
  track.render(0, out);
  track.dropBefore(edge(2));
  EXPECT_TRUE(track.place(0, {tick, tick, kTone}));
  EXPECT_TRUE(track.place(0, {tick + 1, tick + 1, kTone}));
  EXPECT_FALSE(track.place(0, {tick + 2, tick + 2, kTone}));

  track.setRate(kRate);
  EXPECT_FALSE(track.empty()) << "the same rate keeps what is placed";
  track.setRate(48000);
  EXPECT_TRUE(track.empty()) << "frames of another rate are forgotten";
}

}  // namespace
}  // namespace keyclack
