// The worklet's WebAssembly module: the run renderer behind a few plain functions that the
// worklet's script calls on the audio thread (platform/web/page_contract.txt). A run's
// segments come as one block of ToneSegment records, copied as they are from the page's own
// module; frames cross as doubles, exact far beyond any run's length.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/web/run_renderer.h"
#include "platform/web/segment_block.h"

namespace {

// The worklet renders in blocks of this many frames.
constexpr int kBlockFrames = 128;

struct Speaker {
  explicit Speaker(std::uint32_t rateHz) : renderer(rateHz) {}
  keyclack::RunRenderer renderer;
  float samples[kBlockFrames] = {};
  keyclack::ToneSegment block[keyclack::SegmentTrack::kMostSegments] = {};
  std::size_t blockSegments = 0;
};

std::span<const keyclack::ToneSegment> takeBlock(Speaker* speaker) {
  const std::span<const keyclack::ToneSegment> block(speaker->block, speaker->blockSegments);
  speaker->blockSegments = 0;
  return block;
}

}  // namespace

extern "C" {

Speaker* keyclack_speaker_new(int rateHz) {
  return new Speaker(static_cast<std::uint32_t>(rateHz));
}

// Where the next block of `bytes` bytes of segments goes; null, and no block, where it holds
// more than the track does.
void* keyclack_speaker_block(Speaker* speaker, int bytes) {
  const auto segments = static_cast<std::size_t>(bytes) / keyclack::kSegmentBytes;
  if (bytes < 0 || segments > keyclack::SegmentTrack::kMostSegments) {
    speaker->blockSegments = 0;
    return nullptr;
  }
  speaker->blockSegments = segments;
  return speaker->block;
}

// A run whose tick 0 falls on `startFrame`, with the block.
void keyclack_speaker_begin(Speaker* speaker, double startFrame) {
  speaker->renderer.begin(static_cast<std::uint64_t>(startFrame));
  speaker->renderer.append(takeBlock(speaker));
}

// The block goes on the run.
void keyclack_speaker_extend(Speaker* speaker) { speaker->renderer.append(takeBlock(speaker)); }

void keyclack_speaker_end(Speaker* speaker) { speaker->renderer.end(); }

void keyclack_speaker_bell(Speaker* speaker, double frame) {
  speaker->renderer.ringBell(static_cast<std::uint64_t>(frame));
}

// Renders `frames` (at most one block) from `firstFrame` on; the samples are at the address
// returned.
float* keyclack_speaker_render(Speaker* speaker, double firstFrame, int frames) {
  const int count = frames < kBlockFrames ? frames : kBlockFrames;
  speaker->renderer.render(static_cast<std::uint64_t>(firstFrame),
                           std::span<float>(speaker->samples, static_cast<std::size_t>(count)));
  return speaker->samples;
}

double keyclack_speaker_late_frames(Speaker* speaker) {
  return static_cast<double>(speaker->renderer.lateFrames());
}

}  // extern "C"
