#include "platform/terminal/terminal_profile.h"

#include <cstdlib>
#include <string_view>

// Last: it defines a macro for every capability name.
#include <term.h>

namespace keyclack {
namespace {

// ANSI's eight; the PC's bright colours are drawn as their SGR 90-97 forms.
constexpr int kStandardColours = 8;

struct KeyCapability {
  const char* name;
  NamedKey key;
};

// The unmodified keys, by their standard names.
constexpr KeyCapability kPlainKeys[] = {
    {"kcuu1", NamedKey::Up},     {"kcud1", NamedKey::Down},   {"kcuf1", NamedKey::Right},
    {"kcub1", NamedKey::Left},   {"khome", NamedKey::Home},   {"kend", NamedKey::End},
    {"kpp", NamedKey::PageUp},   {"knp", NamedKey::PageDown}, {"kich1", NamedKey::Insert},
    {"kdch1", NamedKey::Delete}, {"kcbt", NamedKey::BackTab}, {"kf1", NamedKey::F1},
    {"kf2", NamedKey::F2},       {"kf3", NamedKey::F3},       {"kf4", NamedKey::F4},
    {"kf5", NamedKey::F5},       {"kf6", NamedKey::F6},       {"kf7", NamedKey::F7},
    {"kf8", NamedKey::F8},       {"kf9", NamedKey::F9},       {"kf10", NamedKey::F10},
    {"kf11", NamedKey::F11},     {"kf12", NamedKey::F12},
};
// kf13 and above are left out: each terminal's entry numbers its modified function keys its
// own way (Shift-F1 on one, Shift-F3 on another), and the built-in forms know them.

// The modified keys: "k" and the stem is Shift (a standard name; kUP and kDN are extended),
// the stem and a digit 3-8 the other modifiers, numbered as xterm's parameter.
constexpr KeyCapability kModifiedKeys[] = {
    {"UP", NamedKey::Up},      {"DN", NamedKey::Down},      {"RIT", NamedKey::Right},
    {"LFT", NamedKey::Left},   {"HOM", NamedKey::Home},     {"END", NamedKey::End},
    {"PRV", NamedKey::PageUp}, {"NXT", NamedKey::PageDown}, {"IC", NamedKey::Insert},
    {"DC", NamedKey::Delete},
};
constexpr int kFirstModifier = 2;
constexpr int kLastModifier = 8;

// The entry's string for `name`, or nothing when it has none.
std::string_view capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

void addKey(TerminalProfile& profile, const char* name, NamedKey key, int modifier) {
  const std::string_view bytes = capability(name);
  if (!bytes.empty()) profile.keys.push_back({std::string(bytes), key, modifier});
}

TerminalProfile terminalProfileFor(const char* term) {
  TerminalProfile profile;
  if (term == nullptr) return profile;
  profile.term = term;
  if (profile.term.starts_with("linux")) profile.kind = TerminalKind::LinuxConsole;
  // Known by name too, so that it is refused even where the terminfo database is missing.
  if (profile.term == "dumb") profile.showsScreen = false;

  // 1: the entry was found. No descriptor: the library only reads the database.
  int status = 0;
  setupterm(term, -1, &status);
  if (status != 1) return profile;
  if (tigetflag("hc") > 0 || capability("cup").empty()) profile.showsScreen = false;
  // -1 when the entry has no colours at all.
  if (tigetnum("colors") < kStandardColours) profile.colours = ColourSupport::Monochrome;
  profile.answers = !capability("u9").empty();
  // Padding ($<...>) has no place in bytes written straight to the terminal.
  if (const std::string_view reset = capability("Se"); reset.find("$<") == std::string_view::npos) {
    profile.cursorStyleReset = reset;
  }
  profile.resetsCursorColour = !capability("Cr").empty();
  profile.keypadTransmitOn = capability("smkx");
  profile.keypadTransmitOff = capability("rmkx");
  for (const KeyCapability& plain : kPlainKeys) addKey(profile, plain.name, plain.key, 1);
  for (const KeyCapability& modified : kModifiedKeys) {
    for (int modifier = kFirstModifier; modifier <= kLastModifier; ++modifier) {
      std::string name = std::string("k") + modified.name;
      if (modifier > kFirstModifier) name += static_cast<char>('0' + modifier);
      addKey(profile, name.c_str(), modified.key, modifier);
    }
  }
  // The scroll keys are what xterm-like entries call Shift-Up and Shift-Down.
  addKey(profile, "kri", NamedKey::Up, 2);
  addKey(profile, "kind", NamedKey::Down, 2);
  del_curterm(cur_term);
  return profile;
}

}  // namespace

TerminalProfile terminalProfileFromEnvironment() { return terminalProfileFor(std::getenv("TERM")); }

}  // namespace keyclack
