// Plays texts in the tone-pattern notation through ToneOutput.
#pragma once

#include <cstdint>
#include <string_view>

#include "sound/pattern_variables.h"
#include "sound/tone_output.h"

namespace keyclack {

enum class Articulation : std::uint8_t { Normal, Legato, Staccato };

struct PlayerSettings {
  std::uint8_t tempo = 120;
  std::uint8_t noteLength = 4;
  std::uint8_t octave = 4;
  Articulation articulation = Articulation::Normal;
  bool background = false;
};

// Trainer thread only.
class TonePlayer {
 public:
  explicit TonePlayer(ToneOutput& output);
  // `variables` answers the references of "X" and "="; it must outlive the player.
  TonePlayer(ToneOutput& output, const PatternVariables& variables);

  // Parses and queues the whole pattern, starts the output and (in the foreground)
  // returns at the moment the output first stops being busy. Errors 5, 7, 13.
  // Blocks while the queue is full and, in the foreground, until then; never allocates.
  void playPattern(std::string_view pattern);
  void resetToneSettings();

 private:
  ToneOutput& output_;
  const PatternVariables* variables_ = nullptr;
  PlayerSettings settings_;
};

}  // namespace keyclack
