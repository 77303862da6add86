#include "platform/terminal/terminal_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace keyclack {
namespace {

// The profile read with TERM set to `term` (unset for null); TERM is put back after.
TerminalProfile terminalProfileFor(const char* term) {
  const char* was = std::getenv("TERM");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  term ? ::setenv("TERM", term, 1) : ::unsetenv("TERM");
  const TerminalProfile profile = terminalProfileFromEnvironment();
  saved ? ::setenv("TERM", saved->c_str(), 1) : ::unsetenv("TERM");
  return profile;
}

bool hasKey(const TerminalProfile& profile, std::string_view bytes, NamedKey key, int modifier) {
  return std::any_of(profile.keys.begin(), profile.keys.end(), [&](const KeyString& entry) {
    return entry.bytes == bytes && entry.key == key && entry.modifier == modifier;
  });
}

// The entries read here ship with every Debian system (ncurses-base).
TEST(TerminalProfile, ReadsTheKeypadSwitchAndTheKeyStringsFromTerminfo) {
  const TerminalProfile xterm = terminalProfileFor("xterm-256color");
  EXPECT_EQ(xterm.kind, TerminalKind::Xterm);
  EXPECT_TRUE(xterm.showsScreen);
  EXPECT_EQ(xterm.keypadTransmitOn, "\x1b[?1h\x1b=");
  EXPECT_EQ(xterm.keypadTransmitOff, "\x1b[?1l\x1b>");
  EXPECT_TRUE(hasKey(xterm, "\x1bOA", NamedKey::Up, 1));
  EXPECT_TRUE(hasKey(xterm, "\x1b[2~", NamedKey::Insert, 1));
  EXPECT_TRUE(hasKey(xterm, "\x1b[1;2D", NamedKey::Left, 2));  // kLFT
  EXPECT_TRUE(hasKey(xterm, "\x1b[1;5H", NamedKey::Home, 5));  // kHOM5, an extended name
  EXPECT_TRUE(hasKey(xterm, "\x1b[1;3F", NamedKey::End, 3));   // kEND3
  EXPECT_TRUE(hasKey(xterm, "\x1b[24~", NamedKey::F12, 1));
  EXPECT_TRUE(hasKey(xterm, "\x1b[Z", NamedKey::BackTab, 1));
  EXPECT_TRUE(xterm.answers);

  const TerminalProfile rxvt = terminalProfileFor("rxvt-unicode-256color");
  EXPECT_EQ(rxvt.keypadTransmitOn, "\x1b=");
  EXPECT_TRUE(hasKey(rxvt, "\x1b[7^", NamedKey::Home, 5));
  // The plain rxvt entry names no request to answer: it is asked nothing.
  EXPECT_TRUE(rxvt.answers);
  EXPECT_FALSE(terminalProfileFor("rxvt").answers);
  EXPECT_FALSE(terminalProfileFor("unknown-terminal-name").answers);

  // The linux console has no keypad switch, and its cursor controls are its own.
  const TerminalProfile console = terminalProfileFor("linux");
  EXPECT_EQ(console.kind, TerminalKind::LinuxConsole);
  EXPECT_EQ(console.keypadTransmitOn, "");
  EXPECT_EQ(console.keypadTransmitOff, "");
  EXPECT_TRUE(hasKey(console, "\x1b[[A", NamedKey::F1, 1));
}

TEST(TerminalProfile, ATerminalThatCannotPlaceItsCursorCannotShowTheScreen) {
  EXPECT_FALSE(terminalProfileFor("dumb").showsScreen);
  EXPECT_EQ(terminalProfileFor("dumb").term, "dumb");
  EXPECT_TRUE(terminalProfileFor("vt100").showsScreen);
}

TEST(TerminalProfile, AnEntryWithoutColoursIsMonochrome) {
  struct Case {
    const char* term;
    ColourSupport colours;
  };
  for (const Case& c : {Case{"vt100", ColourSupport::Monochrome},
                        {"xterm-mono", ColourSupport::Monochrome},
                        {"vt220", ColourSupport::Monochrome},
                        {"xterm-256color", ColourSupport::PcColours},
                        {"xterm", ColourSupport::PcColours},
                        {"linux", ColourSupport::PcColours},
                        {"no-such-terminal-anywhere", ColourSupport::PcColours}}) {
    EXPECT_EQ(terminalProfileFor(c.term).colours, c.colours) << c.term;
  }
}

// Without an entry (or without TERM) the built-in key forms serve alone, as before.
TEST(TerminalProfile, NoEntryGivesAnXtermLikeProfileWithoutDescription) {
  for (const char* term : {"no-such-terminal-anywhere", static_cast<const char*>(nullptr)}) {
    const TerminalProfile profile = terminalProfileFor(term);
    EXPECT_EQ(profile.kind, TerminalKind::Xterm);
    EXPECT_TRUE(profile.showsScreen);
    EXPECT_EQ(profile.keypadTransmitOn, "");
    EXPECT_TRUE(profile.keys.empty());
  }
}

}  // namespace
}  // namespace keyclack
