// Plays texts in the tone-pattern notation through ToneOutput.
#pragma once

#include <cstdint>
#include <string_view>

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

  // Parses and queues the whole pattern, starts the output and (in the foreground)
  // returns at the moment the output first stops being busy. Errors 5, 7, 13.
  void playPattern(std::string_view pattern);
  void resetToneSettings();
  const PlayerSettings& settings() const;
};

}  // namespace keyclack
