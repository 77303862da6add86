// The square-wave tone generator as samples: a pure object, stepped by whoever renders.
#pragma once

#include <cstdint>
#include <span>

namespace keyclack {

// Renders 1193182 / divisor Hz as a band-limited square wave: every edge of the naive
// square carries a windowed-sinc step correction (BLEP), so harmonics above half the
// rate do not fold back. Silence is exactly 0. Not thread-safe; the audio thread owns it.
class ToneRenderer {
 public:
  // Fraction of full scale of the square's flat parts; the band-limited edges overshoot
  // to a peak of about -12 dBFS.
  static constexpr double kToneLevel = 0.21;
  // Half-width of the step correction in samples: edges this close ahead are anticipated.
  static constexpr int kStepHalfWidthSamples = 8;

  // Never allocates; the step table that every renderer shares is worked out, once, at the
  // first tone rendered.
  explicit ToneRenderer(std::uint32_t rateHz);
  // A new device rate; ends any tone. Never allocates.
  void setRate(std::uint32_t rateHz);

  // The divisor the generator holds from the next rendered sample on; 0: the speaker is off.
  // A tone that starts from silence, or changes pitch, starts at phase 0; the same divisor
  // again goes on unbroken.
  void setDivisor(std::uint32_t divisor);
  // The next samples: 16-bit for a sound device, or from -1 to 1 for a renderer that wants
  // floats, with nothing rounded on the way.
  void renderInto(std::span<std::int16_t> out);
  void renderInto(std::span<float> out);

  bool sounding() const { return sounding_; }
  std::uint32_t rateHz() const { return rateHz_; }
  // Whether a divisor gives a tone that is heard at this rate; above hearing, or too close to
  // half the rate to render, it is silence.
  static bool audible(std::uint32_t divisor, std::uint32_t rateHz);

 private:
  double nextSample();
  double bandLimitedStep(double offsetSamples) const;

  std::uint32_t rateHz_;
  bool sounding_ = false;
  std::uint32_t divisor_ = 0;
  // Exact phase: a half period is halfPeriodUnits_ and each sample adds kUnitsPerSample;
  // integers, so a tone never drifts however long it plays.
  std::uint64_t halfPeriodUnits_ = 1;
  std::uint64_t phaseUnits_ = 0;
  std::uint64_t halfPeriodIndex_ = 0;  // half periods since the tone started
  double halfPeriodSamples_ = 1.0;
};

}  // namespace keyclack
