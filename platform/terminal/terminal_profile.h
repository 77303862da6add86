// What the trainer knows of the terminal it runs on: the dialect of its cursor controls, and
// from its terminfo entry whether it has colours, the keypad-transmit switch and the strings
// its keys send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/pc_keys.h"

namespace keyclack {

// Which cursor-shape and cursor-colour controls the terminal understands.
enum class TerminalKind : std::uint8_t { Xterm, LinuxConsole };

// Whether the PC colours can be shown, or only plain text and reverse video.
enum class ColourSupport : std::uint8_t { PcColours, Monochrome };

struct TerminalProfile {
  std::string term;  // TERM as given; empty when unset
  TerminalKind kind = TerminalKind::Xterm;
  // False for a terminal that cannot place its cursor (TERM=dumb, a printing terminal).
  bool showsScreen = true;
  // Monochrome where the entry names fewer than the eight standard colours, or none.
  ColourSupport colours = ColourSupport::PcColours;
  // The entry names the request for the device attributes (u9): the terminal answers
  // questions. Without it none is asked.
  bool answers = false;
  // The entry's reset of the cursor style (Se), where the style was not answered; empty
  // when it has none.
  std::string cursorStyleReset;
  // The entry resets the cursor colour (Cr): the terminal is known to take OSC 112.
  bool resetsCursorColour = false;
  // terminfo's smkx and rmkx: some terminals send their keypad-transmit forms, the ones
  // their entry lists, only while it is on. Empty when the entry has none.
  std::string keypadTransmitOn;
  std::string keypadTransmitOff;
  std::vector<KeyString> keys;
};

// From TERM and its terminfo entry. A TERM without an entry (or no TERM) gives an xterm-like
// profile with no keypad switch and no key strings: the decoder's built-in forms alone.
TerminalProfile terminalProfileFromEnvironment();

}  // namespace keyclack
