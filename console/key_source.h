// Keys as the PC keyboard delivers them: a character code, or an extended key
// named by its scan code. Letters already carry the case Shift and Caps Lock give.
#pragma once

#include <cstdint>

namespace keyclack {

enum class KeyKind : std::uint8_t {
  Character,   // code is a character code 0-255
  Extended,    // code is a scan code (see namespace scan)
  EndOfInput,  // redirected standard input ran out
};

struct Key {
  KeyKind kind = KeyKind::Character;
  std::uint8_t code = 0;
  // A character that came as text (typed or pasted as that character), not as a control
  // byte: its code is its glyph even below 32, never an editing key.
  bool text = false;
  friend bool operator==(const Key&, const Key&) = default;
};

constexpr Key characterKey(std::uint8_t code) { return {KeyKind::Character, code, false}; }
constexpr Key textKey(std::uint8_t code) { return {KeyKind::Character, code, true}; }
constexpr Key extendedKey(std::uint8_t scanCode) { return {KeyKind::Extended, scanCode, false}; }
constexpr Key endOfInputKey() { return {KeyKind::EndOfInput, 0, false}; }

// A key as the keyboard delivers it under Caps Lock: while the lock is on, a letter arrives
// with its case swapped (a plain key gives a capital, Shift a small letter); every other key
// is unchanged. Each KeySource of a keyboard applies it to the keys it hands on.
constexpr Key applyCapsLock(Key key, bool capsLockOn) {
  const bool letter = (key.code >= 'a' && key.code <= 'z') || (key.code >= 'A' && key.code <= 'Z');
  if (capsLockOn && key.kind == KeyKind::Character && letter) key.code ^= 0x20;
  return key;
}

// PC keyboard scan codes of the extended keys.
namespace scan {
constexpr std::uint8_t kNul = 0x03;  // Ctrl-@
constexpr std::uint8_t kAltBackspace = 0x0E;
constexpr std::uint8_t kShiftTab = 0x0F;
constexpr std::uint8_t kAltQ = 0x10;  // Alt-Q..Alt-P are 0x10..0x19
constexpr std::uint8_t kAltP = 0x19;
constexpr std::uint8_t kAltLeftBracket = 0x1A;
constexpr std::uint8_t kAltRightBracket = 0x1B;
constexpr std::uint8_t kAltEnter = 0x1C;
constexpr std::uint8_t kAltA = 0x1E;  // Alt-A..Alt-L are 0x1E..0x26
constexpr std::uint8_t kAltL = 0x26;
constexpr std::uint8_t kAltSemicolon = 0x27;
constexpr std::uint8_t kAltQuote = 0x28;
constexpr std::uint8_t kAltGrave = 0x29;
constexpr std::uint8_t kAltBackslash = 0x2B;
constexpr std::uint8_t kAltZ = 0x2C;  // Alt-Z..Alt-M are 0x2C..0x32
constexpr std::uint8_t kAltM = 0x32;
constexpr std::uint8_t kAltComma = 0x33;
constexpr std::uint8_t kAltPeriod = 0x34;
constexpr std::uint8_t kAltSlash = 0x35;
constexpr std::uint8_t kF1 = 0x3B;  // F1..F10 are 0x3B..0x44
constexpr std::uint8_t kF10 = 0x44;
constexpr std::uint8_t kHome = 0x47;
constexpr std::uint8_t kUp = 0x48;
constexpr std::uint8_t kPageUp = 0x49;
constexpr std::uint8_t kLeft = 0x4B;
constexpr std::uint8_t kRight = 0x4D;
constexpr std::uint8_t kEnd = 0x4F;
constexpr std::uint8_t kDown = 0x50;
constexpr std::uint8_t kPageDown = 0x51;
constexpr std::uint8_t kInsert = 0x52;
constexpr std::uint8_t kDelete = 0x53;
constexpr std::uint8_t kShiftF1 = 0x54;  // Shift-F1..F10 0x54..0x5D
constexpr std::uint8_t kCtrlF1 = 0x5E;   // Ctrl-F1..F10 0x5E..0x67
constexpr std::uint8_t kAltF1 = 0x68;    // Alt-F1..F10 0x68..0x71
constexpr std::uint8_t kAltF10 = 0x71;
constexpr std::uint8_t kCtrlLeft = 0x73;
constexpr std::uint8_t kCtrlRight = 0x74;
constexpr std::uint8_t kCtrlEnd = 0x75;
constexpr std::uint8_t kCtrlPageDown = 0x76;
constexpr std::uint8_t kCtrlHome = 0x77;
constexpr std::uint8_t kAlt1 = 0x78;  // Alt-1..Alt-9, Alt-0 are 0x78..0x81
constexpr std::uint8_t kAlt0 = 0x81;
constexpr std::uint8_t kAltMinus = 0x82;
constexpr std::uint8_t kAltEquals = 0x83;
constexpr std::uint8_t kCtrlPageUp = 0x84;
constexpr std::uint8_t kF11 = 0x85;
constexpr std::uint8_t kF12 = 0x86;
constexpr std::uint8_t kShiftF11 = 0x87;
constexpr std::uint8_t kShiftF12 = 0x88;
constexpr std::uint8_t kCtrlF11 = 0x89;
constexpr std::uint8_t kCtrlF12 = 0x8A;
constexpr std::uint8_t kAltF11 = 0x8B;
constexpr std::uint8_t kAltF12 = 0x8C;
constexpr std::uint8_t kCtrlUp = 0x8D;
constexpr std::uint8_t kCtrlDown = 0x91;
constexpr std::uint8_t kCtrlInsert = 0x92;
constexpr std::uint8_t kCtrlDelete = 0x93;
constexpr std::uint8_t kAltHome = 0x97;
constexpr std::uint8_t kAltUp = 0x98;
constexpr std::uint8_t kAltPageUp = 0x99;
constexpr std::uint8_t kAltLeft = 0x9B;
constexpr std::uint8_t kAltRight = 0x9D;
constexpr std::uint8_t kAltEnd = 0x9F;
constexpr std::uint8_t kAltDown = 0xA0;
constexpr std::uint8_t kAltPageDown = 0xA1;
constexpr std::uint8_t kAltInsert = 0xA2;
constexpr std::uint8_t kAltDelete = 0xA3;
}  // namespace scan

// Called from the trainer thread only.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Whether a key is waiting; never blocks.
  virtual bool keyWaiting() = 0;
  // Takes the next key, blocking until there is one.
  virtual Key nextKey() = 0;
  // Empties the keyboard queue (keys typed ahead are lost).
  virtual void discardWaitingKeys() = 0;
};

// The keyboard's Caps Lock; no other lock or shift state changes. Where the lock is one the
// program holds, its KeySource applies it with applyCapsLock.
class KeyboardLock {
 public:
  virtual ~KeyboardLock() = default;
  virtual void setCapsLock(bool on) = 0;
};

}  // namespace keyclack
