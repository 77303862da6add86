// The worklet's WebAssembly module: the run renderer behind a few plain functions that the
// worklet's script calls on the audio thread. Frames and ticks cross as doubles, exact far
// beyond any run's length.
#include <cstdint>
#include <span>

#include "platform/web/run_renderer.h"

namespace {

// The worklet renders in blocks of this many frames.
constexpr int kBlockFrames = 128;

struct Speaker {
  explicit Speaker(std::uint32_t rateHz) : renderer(rateHz) {}
  keyclack::RunRenderer renderer;
  float block[kBlockFrames] = {};
};

}  // namespace

extern "C" {

Speaker* keyclack_speaker_new(int rateHz) {
  return new Speaker(static_cast<std::uint32_t>(rateHz));
}

void keyclack_speaker_begin(Speaker* speaker, double startFrame) {
  speaker->renderer.begin(static_cast<std::uint64_t>(startFrame));
}

int keyclack_speaker_append(Speaker* speaker, double firstTick, double lastTick, int divisor) {
  return speaker->renderer.append({static_cast<std::uint64_t>(firstTick),
                                   static_cast<std::uint64_t>(lastTick),
                                   static_cast<std::uint16_t>(divisor)})
             ? 1
             : 0;
}

void keyclack_speaker_end(Speaker* speaker) { speaker->renderer.end(); }

void keyclack_speaker_bell(Speaker* speaker, double frame) {
  speaker->renderer.ringBell(static_cast<std::uint64_t>(frame));
}

// Renders `frames` (at most one block) from `firstFrame` on; the samples are at the address
// returned.
float* keyclack_speaker_render(Speaker* speaker, double firstFrame, int frames) {
  const int count = frames < kBlockFrames ? frames : kBlockFrames;
  speaker->renderer.render(static_cast<std::uint64_t>(firstFrame),
                           std::span<float>(speaker->block, static_cast<std::size_t>(count)));
  return speaker->block;
}

double keyclack_speaker_late_frames(Speaker* speaker) {
  return static_cast<double>(speaker->renderer.lateFrames());
}

}  // extern "C"
