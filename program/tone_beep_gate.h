// The beep waits for the tone output to fall silent; this joins the console to the sound.
#pragma once

#include "console/text_screen.h"
#include "sound/tone_output.h"

namespace keyclack {

class ToneBeepGate final : public BeepGate {
 public:
  explicit ToneBeepGate(ToneOutput& output) : output_(output) {}
  void waitUntilSilent() override { output_.waitUntilStopped(); }

 private:
  ToneOutput& output_;
};

}  // namespace keyclack
