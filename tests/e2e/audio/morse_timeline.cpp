/*
 * Turns text into the tone times expected of the speaker and judges a recording against them.
 * morseTimeline() lays tones out in timer ticks from a table of lengths per tempo, and
 * tickEdgeSample() converts a tick to a sample position. Rendering, comparison and decoding share
 * that conversion, so they round edges alike. The comparison measures from the first tone on both
 * sides, so the lead-in of a recording plays no part.
 */
#include "tests/e2e/audio/morse_timeline.h"

#include <array>
#include <cmath>
#include <sstream>

namespace keyclack::e2e {
namespace {

// Realised lengths: tone on and articulation gap of "L24 A" and "L8 A", and "P24".
constexpr std::array<TempoTicks, 3> kTempoTicks = {{
    {45, 115, 16, 348, 49, 132},
    {120, 42, 6, 130, 18, 49},
    {180, 28, 3, 85, 12, 33},
}};

struct CodeEntry {
  char character;
  std::string_view code;
};

constexpr std::array<CodeEntry, 36> kCodes = {{
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
}};

// Each element already ends with one rest, so two more make three after a character, and a space
// adds four to make seven. At tempo 45 the second tone of "E E" starts at 115 + 16 + 7 × 132 =
// 1055.
constexpr int kClosingRests = 2;
constexpr int kWordGapRests = 4;

}  // namespace

// Lengths are listed, not calculated, so a tempo between the entries, such as 60, gives nothing.
std::optional<TempoTicks> ticksAtTempo(int tempo) {
  for (const auto& entry : kTempoTicks) {
    if (entry.tempo == tempo) return entry;
  }
  return std::nullopt;
}

// Knows capitals and digits; other characters, lower case included, give an empty code.
std::string_view morseCode(char character) {
  for (const auto& entry : kCodes) {
    if (entry.character == character) return entry.code;
  }
  return {};
}

char characterOfCode(std::string_view code) {
  for (const auto& entry : kCodes) {
    if (entry.code == code) return entry.character;
  }
  return 0;
}

Timeline morseTimeline(std::string_view text, const TempoTicks& ticks) {
  Timeline timeline;
  std::int64_t tick = 0;
  for (const char character : text) {
    if (character == ' ') {
      tick += kWordGapRests * ticks.restTicks;
      continue;
    }
    const auto code = morseCode(character);
    // A character without a code takes up no time at all, not even its closing rests.
    if (code.empty()) continue;
    for (const char element : code) {
      const bool dot = element == '.';
      const int toneTicks = dot ? ticks.dotTicks : ticks.dashTicks;
      timeline.tones.push_back({tick, tick + toneTicks});
      // At tempo 120 a dot moves the position by 42 + 6 + 49 = 97 ticks, so the dots of "S" start
      // at 0, 97 and 194.
      tick += toneTicks + (dot ? ticks.dotGapTicks : ticks.dashGapTicks) + ticks.restTicks;
    }
    tick += kClosingRests * ticks.restTicks;
  }
  // Rebase on the first tone: silence before it is not heard as a position.
  const std::int64_t first = timeline.tones.empty() ? 0 : timeline.tones.front().startTick;
  for (auto& tone : timeline.tones) {
    tone.startTick -= first;
    tone.endTick -= first;
  }
  // Silence after the last tone still counts, so a rendered signal keeps its closing rests.
  timeline.totalTicks = tick - first;
  return timeline;
}

std::int64_t tickEdgeSample(std::int64_t tick, int rateHz) {
  // round(tick × 2048 × rate / 1193182) in integers, so no rounding builds up.
  const std::int64_t numerator = tick * kTickTimerCounts * rateHz;
  // Doubling both sides and adding one divisor rounds to the nearest sample for ticks from zero
  // up. Tick 115 at 48000 Hz is 9474.8 and gives 9475.
  return (2 * numerator + kTimerClockHz) / (2 * kTimerClockHz);
}

// An empty result means a match. The first loop names the earliest fault and stops, since one
// fault shifts the tones behind it; the second lists each compared tone that is off in time or
// pitch.
std::string compareWithTimeline(const std::vector<ToneSegment>& recorded,
                                const std::vector<ToneSpan>& expected, int rateHz,
                                std::int64_t toleranceSamples, double toleranceHz) {
  std::ostringstream report;
  if (recorded.size() != expected.size()) {
    report << "heard " << recorded.size() << " tones, expected " << expected.size() << "\n";
  }
  if (recorded.empty()) return report.str();
  const std::int64_t origin = recorded.front().onsetSample;
  // Name the first fault: a tone cut in two is a dropout while sounding; a tone that starts
  // late after silence means silence grew there (a dropout in silence, or the output ran
  // dry and started afresh).
  for (std::size_t i = 0; i < std::min(recorded.size(), expected.size()); ++i) {
    const std::int64_t onsetError =
        recorded[i].onsetSample - origin - tickEdgeSample(expected[i].startTick, rateHz);
    const std::int64_t endError =
        recorded[i].endSample - origin - tickEdgeSample(expected[i].endTick, rateHz);
    if (std::llabs(onsetError) > toleranceSamples) {
      report << "first fault: silence before tone " << i << " is " << onsetError
             << " samples longer than the time line\n";
      break;
    }
    // A tone that ends early with another segment behind it counts as cut. If a tone of 2307
    // samples breaks off after 500 and sound returns 96 samples later, endError is -1807 and the
    // report gives 96 and 500. The last segment has no successor to measure to and falls through
    // to the next check.
    if (endError < -toleranceSamples && i + 1 < recorded.size()) {
      report << "first fault: tone " << i << " cut by "
             << recorded[i + 1].onsetSample - recorded[i].endSample << " samples of silence "
             << recorded[i].endSample - recorded[i].onsetSample << " samples after its onset\n";
      break;
    }
    if (std::llabs(endError) > toleranceSamples) {
      report << "first fault: tone " << i << " ends " << endError << " samples off\n";
      break;
    }
  }
  // Positions stay relative to the first onset, so after a dropout the later tones are listed too,
  // each with the shift it carries.
  for (std::size_t i = 0; i < std::min(recorded.size(), expected.size()); ++i) {
    const auto& heard = recorded[i];
    const std::int64_t onset = heard.onsetSample - origin;
    const std::int64_t end = heard.endSample - origin;
    const std::int64_t wantOnset = tickEdgeSample(expected[i].startTick, rateHz);
    const std::int64_t wantEnd = tickEdgeSample(expected[i].endTick, rateHz);
    if (std::llabs(onset - wantOnset) > toleranceSamples ||
        std::llabs(end - wantEnd) > toleranceSamples) {
      report << "tone " << i << ": samples [" << onset << ", " << end << ") expected [" << wantOnset
             << ", " << wantEnd << ") (ticks " << expected[i].startTick << "-"
             << expected[i].endTick << ")\n";
    }
    if (std::fabs(heard.frequencyHz - kTrainerToneHz) > toleranceHz) {
      report << "tone " << i << ": " << heard.frequencyHz << " Hz, expected " << kTrainerToneHz
             << " Hz\n";
    }
  }
  return report.str();
}

std::vector<std::int16_t> renderSquareTones(const std::vector<ToneSpan>& spans,
                                            std::int64_t leadSamples, std::int64_t totalSamples,
                                            double hz, int amplitude, int rateHz) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(totalSamples), 0);
  for (const auto& span : spans) {
    const std::int64_t begin = leadSamples + tickEdgeSample(span.startTick, rateHz);
    const std::int64_t end = leadSamples + tickEdgeSample(span.endTick, rateHz);
    for (std::int64_t i = begin; i < end && i < totalSamples; ++i) {
      // Phase restarts at zero with each tone, so its first sample is already at full amplitude
      // and the onset is sharp. At 1000 Hz and 48000 samples a second, 24 samples are high and the
      // next 24 low.
      const double phase = std::fmod(static_cast<double>(i - begin) * hz / rateHz, 1.0);
      samples[static_cast<std::size_t>(i)] =
          static_cast<std::int16_t>(phase < 0.5 ? amplitude : -amplitude);
    }
  }
  return samples;
}

// Gaps are not looked at, so `tones` must belong to one character. No tones, or a pattern outside
// the table, give 0.
char decodeCharacter(const std::vector<ToneSegment>& tones, const TempoTicks& ticks, int rateHz) {
  const double dotSamples = static_cast<double>(tickEdgeSample(ticks.dotTicks, rateHz));
  const double dashSamples = static_cast<double>(tickEdgeSample(ticks.dashTicks, rateHz));
  std::string code;
  for (const auto& tone : tones) {
    const double length = static_cast<double>(tone.lengthSamples());
    // The nearer length wins. At tempo 120 and 48000 Hz a dot has 3460 samples and a dash 10710,
    // so a tone of 4000 reads as a dot.
    code += std::fabs(length - dotSamples) < std::fabs(length - dashSamples) ? '.' : '-';
  }
  return characterOfCode(code);
}

}  // namespace keyclack::e2e
