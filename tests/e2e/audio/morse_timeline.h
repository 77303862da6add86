// Where the tones of Morse text must fall on the tick time line, worked out from the
// realised element lengths of the three trainer tempos, independently of the player.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/audio/tone_analysis.h"

namespace keyclack::e2e {

constexpr std::int64_t kTimerClockHz = 1193182;
constexpr std::int64_t kTickTimerCounts = 2048;
// The trainer's one pitch: timer divisor 1355.
constexpr double kTrainerToneHz = 1193182.0 / 1355.0;

struct TempoTicks {
  int tempo;
  int dotTicks;
  int dotGapTicks;
  int dashTicks;
  int dashGapTicks;
  int restTicks;
};

// Tempo 45, 120 or 180; nothing for any other.
std::optional<TempoTicks> ticksAtTempo(int tempo);

// Dots and dashes of a letter or digit ("." and "-"), empty for any other character.
std::string_view morseCode(char character);
// The letter or digit with this code, or 0.
char characterOfCode(std::string_view code);

struct ToneSpan {
  std::int64_t startTick = 0;
  std::int64_t endTick = 0;
};

// The tones of `text` sent as the trainer sends it: each letter or digit as its pattern,
// each space as the word gap; ticks counted from the first tone's start.
struct Timeline {
  std::vector<ToneSpan> tones;
  std::int64_t totalTicks = 0;  // to the end of the last closing rest
};
Timeline morseTimeline(std::string_view text, const TempoTicks& ticks);

// The sample at which the edge of tick `tick` falls, counted from tick 0's sample.
std::int64_t tickEdgeSample(std::int64_t tick, int rateHz);

// Every difference between the recorded tones (edges taken relative to the first onset)
// and the expected spans beyond `toleranceSamples`, and every pitch off by more than
// `toleranceHz`; one line each, empty when all agree.
std::string compareWithTimeline(const std::vector<ToneSegment>& recorded,
                                const std::vector<ToneSpan>& expected, int rateHz,
                                std::int64_t toleranceSamples, double toleranceHz);

// A plain square wave of `hz` at `amplitude` over each span, silence elsewhere; tick 0
// falls at sample `leadSamples`. For checking the recorder and the analysis themselves.
std::vector<std::int16_t> renderSquareTones(const std::vector<ToneSpan>& spans,
                                            std::int64_t leadSamples, std::int64_t totalSamples,
                                            double hz, int amplitude, int rateHz);

// Reads one character from the tone lengths: a burst nearer the dash length is a dash.
char decodeCharacter(const std::vector<ToneSegment>& tones, const TempoTicks& ticks, int rateHz);

}  // namespace keyclack::e2e
