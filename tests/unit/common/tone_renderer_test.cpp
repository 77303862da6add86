// The rendered tone itself: pitch, silence above hearing, alias products, level.
#include "platform/common/tone_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace keyclack {
namespace {

// The pitch of a tone is this clock divided by its divisor: 1355 gives 1193182 / 1355 = 880.6 Hz.
constexpr double kClockHz = 1193182.0;

// Renders n samples of one tone from a new renderer, so the result starts at the tone's first
// phase and can serve as a reference.
std::vector<std::int16_t> render(std::uint32_t rateHz, std::uint32_t divisor, std::size_t n) {
  ToneRenderer renderer(rateHz);
  renderer.setDivisor(divisor);
  std::vector<std::int16_t> out(n);
  // Odd-sized pieces: the phase must carry across calls.
  for (std::size_t at = 0; at < n; at += 97) {
    renderer.renderInto(
        std::span<std::int16_t>(out.data() + at, std::min<std::size_t>(97, n - at)));
  }
  return out;
}

// Amplitude of one frequency, with a Hann window so far-off strong lines do not leak in.
double goertzel(const std::vector<std::int16_t>& x, double hz, double rateHz) {
  const double w = 2.0 * std::numbers::pi * hz / rateHz;
  const double c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  const double n = static_cast<double>(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
    const double s = x[i] * hann + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // The window scales a sine of amplitude A to about A / 4, which cancels because the caller
  // divides two results of this function. Rounding can push the sum just below zero, and max keeps
  // the root from giving NaN.
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / n;
}

TEST(ToneRenderer, PitchByZeroCrossingsMatchesTheTimerClock) {
  struct Case {
    std::uint32_t rateHz, divisor;
  };
  for (const Case c : {Case{48000, 1355}, Case{44100, 1355}, Case{48000, 2711}, Case{48000, 341}}) {
    const std::size_t seconds = 10;
    const auto out = render(c.rateHz, c.divisor, c.rateHz * seconds);
    std::size_t rises = 0;
    // A sample of exactly 0 counts as not yet risen, so -5, 0, 5 is one rise. One rise more or
    // less in ten seconds moves the result by 0.1 Hz, inside the 0.15 allowed.
    for (std::size_t i = 1; i < out.size(); ++i) rises += out[i - 1] <= 0 && out[i] > 0;
    const double measuredHz = static_cast<double>(rises) / seconds;
    EXPECT_NEAR(measuredHz, kClockHz / c.divisor, 0.15) << c.divisor << " at " << c.rateHz;
  }
}

TEST(ToneRenderer, TonesAboveHearingAreExactSilence) {
  struct Case {
    std::uint32_t rateHz, divisor;
    bool heard;
  };
  // At 48000 Hz the limit lies between divisor 60 (19886 Hz) and 59 (20223 Hz). At 44100 Hz, 0.45
  // × rate is 19845 Hz, so 60 falls silent and 61 (19560 Hz) is heard.
  const Case cases[] = {
      {48000, 18, false},   {48000, 1, false},  {48000, 59, false},  // 20.2 kHz
      {48000, 60, true},    {44100, 60, false},                      // 19.9 kHz: over 0.45 × rate
      {44100, 61, true},    {48000, 0, false},                       // no divisor given yet
      {48000, 65535, true},
  };
  for (const Case& c : cases) {
    const auto out = render(c.rateHz, c.divisor, 4800);
    const bool anySound =
        std::any_of(out.begin(), out.end(), [](std::int16_t v) { return v != 0; });
    EXPECT_EQ(anySound, c.heard) << c.divisor << " at " << c.rateHz;
  }
}

// Every odd harmonic above half the rate would fold back somewhere below it; measure the
// strongest of those fold-backs in the audible band against the fundamental.
double worstAliasDbc(std::uint32_t rateHz, std::uint32_t divisor) {
  const auto out = render(rateHz, divisor, rateHz);
  const double f0 = kClockHz / divisor;
  const double fundamental = goertzel(out, f0, rateHz);
  double worst = -300;
  for (int h = 1; h < 400; h += 2) {
    if (h * f0 < rateHz / 2.0) continue;
    // Folds the harmonic around the rate: for 1355 at 48000 Hz, harmonic 37 at 32581 Hz comes back
    // at 48000 - 32581 = 15419 Hz.
    double alias = std::fmod(h * f0, static_cast<double>(rateHz));
    if (alias > rateHz / 2.0) alias = rateHz - alias;
    if (alias > 16000) continue;
    bool nearHarmonic = false;
    // A fold-back within 30 Hz of a true harmonic cannot be told from it, so it is left out.
    for (int k = 1; k * f0 < rateHz / 2.0; ++k) nearHarmonic |= std::abs(alias - k * f0) < 30;
    if (nearHarmonic) continue;
    worst = std::max(worst, 20 * std::log10(goertzel(out, alias, rateHz) / fundamental + 1e-15));
  }
  return worst;
}

TEST(ToneRenderer, AliasProductsStayBelowSixtyDbc) {
  for (std::uint32_t divisor : {1355u, 341u, 298u}) {  // 880 Hz, 3.5 kHz, 4.0 kHz
    EXPECT_LT(worstAliasDbc(48000, divisor), -60.0) << divisor;
  }
  EXPECT_LT(worstAliasDbc(44100, 1355), -60.0);
}

TEST(ToneRenderer, PeakLevelIsModerate) {
  const auto out = render(48000, 1355, 48000);
  // Compares by size, so a trough counts as much as a peak. The limits below stand for about 6538
  // and 10362 of 32768.
  const int peak = std::abs(*std::max_element(
      out.begin(), out.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); }));
  const double peakDbfs = 20 * std::log10(peak / 32768.0);
  EXPECT_GT(peakDbfs, -14.0);
  EXPECT_LT(peakDbfs, -10.0);
}

TEST(ToneRenderer, SameDivisorAgainContinuesThePhaseAndANewOneRestartsIt) {
  ToneRenderer renderer(48000);
  renderer.setDivisor(1355);
  // A period is about 54.5 samples, so 1000 samples end in mid-period and a wrong restart would
  // change second.
  std::vector<std::int16_t> first(1000), second(200);
  renderer.renderInto(first);
  renderer.setDivisor(1355);
  renderer.renderInto(second);
  const auto unbroken = render(48000, 1355, 1200);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), unbroken.begin() + 1000));

  renderer.setDivisor(2711);
  renderer.renderInto(second);
  const auto fresh = render(48000, 2711, 200);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), fresh.begin()));
}

}  // namespace
}  // namespace keyclack
