#include "platform/common/tone_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "sound/speaker_device.h"

namespace keyclack {
namespace {

constexpr int kHalfWidth = ToneRenderer::kStepHalfWidthSamples;
constexpr int kTableStepsPerSample = 256;
constexpr int kTableSize = 2 * kHalfWidth * kTableStepsPerSample + 1;
// Cutoff of the step's low-pass, as a fraction of the rate: passes the whole audible band
// at 48 kHz and leaves a transition band below half the rate.
constexpr double kCutoffPerRate = 0.42;
constexpr double kKaiserBeta = 8.0;
// Highest tone that is sounded: 20 kHz, and 0.45 of the rate. A tone of kTimerClockHz /
// divisor is at or below a limit when divisor × limit >= kTimerClockHz, so the divisor is
// compared as it is, in whole numbers.
constexpr std::uint64_t kHighestToneHz = 20000;
constexpr std::uint64_t kHighestTonePerRateNumerator = 9;
constexpr std::uint64_t kHighestTonePerRateDenominator = 20;
// Each sample advances the phase by the timer clock; a half period is rate × divisor / 2
// of these, so units are counted at twice the clock to keep that whole.
constexpr std::uint64_t kUnitsPerSample = 2ull * kTimerClockHz;

double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / 2.0) / k;
    sum += term * term;
  }
  return sum;
}

}  // namespace

namespace {

using StepTable = std::array<float, kTableSize>;

// The integral of the windowed sinc over [-W, W], the same for every renderer: worked out on
// first use, which is the audio thread's first tone, not the program's start, and kept where
// nothing is allocated for it.
const StepTable& stepTable() {
  static const StepTable table = [] {
    StepTable steps{};
    std::array<double, kTableSize> integral{};
    double previous = 0.0;
    for (int i = 0; i < kTableSize; ++i) {
      const double x = static_cast<double>(i) / kTableStepsPerSample - kHalfWidth;
      const double sinc =
          x == 0.0 ? 2.0 * kCutoffPerRate
                   : std::sin(2.0 * std::numbers::pi * kCutoffPerRate * x) / (std::numbers::pi * x);
      const double r = x / kHalfWidth;
      const double window =
          besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(kKaiserBeta);
      const double impulse = sinc * window;
      if (i > 0)
        integral[i] = integral[i - 1] + (impulse + previous) / (2.0 * kTableStepsPerSample);
      previous = impulse;
    }
    for (int i = 0; i < kTableSize; ++i) {
      steps[i] = static_cast<float>(integral[i] / integral.back());
    }
    return steps;
  }();
  return table;
}

}  // namespace

ToneRenderer::ToneRenderer(std::uint32_t rateHz) : rateHz_(rateHz) {}

void ToneRenderer::setRate(std::uint32_t rateHz) {
  rateHz_ = rateHz;
  sounding_ = false;
}

bool ToneRenderer::audible(std::uint32_t divisor, std::uint32_t rateHz) {
  const std::uint64_t d = divisor;
  return d * kHighestToneHz >= kTimerClockHz &&
         d * rateHz * kHighestTonePerRateNumerator >=
             std::uint64_t{kTimerClockHz} * kHighestTonePerRateDenominator;
}

void ToneRenderer::setDivisor(std::uint32_t divisor) {
  if (!audible(divisor, rateHz_)) {
    sounding_ = false;
    return;
  }
  if (sounding_ && divisor == divisor_) return;  // the same tone goes on unbroken
  sounding_ = true;
  divisor_ = divisor;
  halfPeriodUnits_ = std::uint64_t{rateHz_} * divisor;
  halfPeriodSamples_ = static_cast<double>(halfPeriodUnits_) / kUnitsPerSample;
  phaseUnits_ = 0;
  halfPeriodIndex_ = 0;
}

// The band-limited unit step minus the naive one, at `offsetSamples` after the edge.
double ToneRenderer::bandLimitedStep(double offsetSamples) const {
  const double naive = offsetSamples >= 0.0 ? 1.0 : 0.0;
  if (offsetSamples <= -kHalfWidth || offsetSamples >= kHalfWidth) return 0.0;
  const double position = (offsetSamples + kHalfWidth) * kTableStepsPerSample;
  const int index = std::min(static_cast<int>(position), kTableSize - 2);
  const double fraction = position - index;
  const StepTable& table = stepTable();
  return table[index] * (1.0 - fraction) + table[index + 1] * fraction - naive;
}

double ToneRenderer::nextSample() {
  // Edge m (relative to the current half period) lies (m - fraction) half periods away.
  const double fraction = static_cast<double>(phaseUnits_) / static_cast<double>(halfPeriodUnits_);
  const double reach = kHalfWidth / halfPeriodSamples_;
  double value = (halfPeriodIndex_ % 2 == 0) ? 1.0 : -1.0;
  const auto firstEdge = static_cast<std::int64_t>(std::ceil(fraction - reach));
  const auto lastEdge = static_cast<std::int64_t>(std::floor(fraction + reach));
  const std::int64_t startEdge = -static_cast<std::int64_t>(halfPeriodIndex_);
  for (std::int64_t m = std::max(firstEdge, startEdge); m <= lastEdge; ++m) {
    const std::int64_t half = static_cast<std::int64_t>(halfPeriodIndex_) + m;
    // The start rises from silence (a step of 1); later edges swing the full 2.
    const double height = half == 0 ? 1.0 : (half % 2 == 0 ? 2.0 : -2.0);
    value += height * bandLimitedStep((fraction - static_cast<double>(m)) * halfPeriodSamples_);
  }
  phaseUnits_ += kUnitsPerSample;
  while (phaseUnits_ >= halfPeriodUnits_) {
    phaseUnits_ -= halfPeriodUnits_;
    ++halfPeriodIndex_;
  }
  return value;
}

void ToneRenderer::renderInto(std::span<std::int16_t> out) {
  if (!sounding_) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return;
  }
  constexpr double kScale = kToneLevel * 32767.0;
  for (auto& sample : out) {
    const double v = std::clamp(nextSample() * kScale, -32767.0, 32767.0);
    sample = static_cast<std::int16_t>(std::lround(v));
  }
}

void ToneRenderer::renderInto(std::span<float> out) {
  if (!sounding_) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  for (auto& sample : out) {
    sample = static_cast<float>(std::clamp(nextSample() * kToneLevel, -1.0, 1.0));
  }
}

}  // namespace keyclack
