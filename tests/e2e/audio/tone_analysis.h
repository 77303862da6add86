// Finds the tone bursts in a recording: exact onset and end samples, and pitch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace keyclack::e2e {

struct ToneSegment {
  std::int64_t onsetSample = 0;  // first sample of the burst
  std::int64_t endSample = 0;    // one past its last sample
  double frequencyHz = 0;
  std::int64_t lengthSamples() const { return endSample - onsetSample; }
};

struct SegmentSettings {
  // A sample belongs to a tone when its magnitude reaches this share of the peak.
  double thresholdFraction = 0.3;
  // Dips shorter than this inside a burst are the wave's own zero crossings, not silence
  // (the shortest real silence is a few ticks, hundreds of samples).
  std::int64_t bridgeSamples = 24;
  // Shorter bursts are clicks, not tones.
  std::int64_t minimumToneSamples = 16;
};

std::vector<ToneSegment> findToneSegments(std::span<const std::int16_t> samples, int rateHz,
                                          const SegmentSettings& settings = {});

// From the upward zero crossings strictly inside [begin, end), interpolated between
// samples; 0 when fewer than two are found.
double measureFrequencyHz(std::span<const std::int16_t> samples, std::int64_t begin,
                          std::int64_t end, int rateHz);

// Largest magnitude in the recording.
int peakMagnitude(std::span<const std::int16_t> samples);

}  // namespace keyclack::e2e
