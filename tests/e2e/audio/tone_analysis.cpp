/*
 * Splits a recording into bursts in one forward pass, with a threshold scaled to the loudest
 * sample, then measures each kept burst's pitch from its own samples. Since the threshold is
 * relative, one loud click in the span can hide quieter tones. No state outlives a call.
 */
#include "tests/e2e/audio/tone_analysis.h"

#include <algorithm>
#include <cstdlib>

namespace keyclack::e2e {

int peakMagnitude(std::span<const std::int16_t> samples) {
  int peak = 0;
  // Widened to int first, so -32768 gives 32768.
  for (const auto sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  return peak;
}

std::vector<ToneSegment> findToneSegments(std::span<const std::int16_t> samples, int rateHz,
                                          const SegmentSettings& settings) {
  std::vector<ToneSegment> segments;
  const int peak = peakMagnitude(samples);
  // With a zero peak the threshold would be 0 and silence would count as one long tone.
  if (peak == 0) return segments;
  const double threshold = settings.thresholdFraction * peak;
  const auto loud = [&](std::int64_t i) {
    return std::abs(static_cast<int>(samples[i])) >= threshold;
  };

  const auto count = static_cast<std::int64_t>(samples.size());
  std::int64_t i = 0;
  while (i < count) {
    if (!loud(i)) {
      ++i;
      continue;
    }
    const std::int64_t onset = i;
    std::int64_t lastLoud = i;
    // Held open across dips shorter than the bridge: a peak envelope with hold.
    for (++i; i < count && i - lastLoud <= settings.bridgeSamples; ++i) {
      // With a bridge of 24, a loud sample at 100 keeps the burst open through 124.
      if (loud(i)) lastLoud = i;
    }
    if (lastLoud + 1 - onset >= settings.minimumToneSamples) {
      ToneSegment segment{onset, lastLoud + 1, 0};
      segment.frequencyHz = measureFrequencyHz(samples, onset, lastLoud + 1, rateHz);
      segments.push_back(segment);
    }
  }
  return segments;
}

double measureFrequencyHz(std::span<const std::int16_t> samples, std::int64_t begin,
                          std::int64_t end, int rateHz) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::int64_t i = begin + 1; i < end; ++i) {
    const double before = samples[i - 1];
    const double after = samples[i];
    if (before < 0 && after >= 0) {
      // From -100 to 300 the crossing lies 0.25 past sample i - 1.
      const double at = static_cast<double>(i - 1) + (-before) / (after - before);
      if (crossings == 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // N crossings span N - 1 periods: 3 crossings over 96 samples at 48000 Hz give 1000 Hz.
  return (crossings - 1) * static_cast<double>(rateHz) / (last - first);
}

}  // namespace keyclack::e2e
