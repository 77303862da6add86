// The terminal key decoder under reads of any bytes at any times.
//
// Input: a flags byte (bit 0: Latin-1 input instead of UTF-8, bit 1: Caps Lock on, bit 2: key
// strings of a terminal description follow, bit 3: the keys in the keyboard protocol's forms),
// then reads, each a delay in milliseconds since
// the previous read, a byte count, and that many bytes. The key strings: a count (up to 8),
// and for each the key (a NamedKey), xterm's modifier parameter, a length and the bytes.
//
// Beside the decoder under test run two more fed the same reads: one byte by byte, and copies
// taken after each read that are expired at the edge of the timeout. Every key must be a key
// the PC keyboard can deliver, read boundaries must not matter, Caps Lock (applied as the
// terminal keyboard hands the keys on) must swap exactly the letters, and once the timeout has
// passed the decoder must be at rest, and a whole answer then is no key. A key string that no other
// one cuts short decodes as its key, the one xterm's own form of that key and modifier gives.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/key_decoder.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/timed_reads.h"

namespace keyclack::fuzz {
namespace {

constexpr std::int64_t kTimeout = KeyDecoder::kEscapeTimeoutMs;
// What an answer's beginning waits for its next byte.
constexpr std::int64_t kLongestWait = AnswerReader::kHoldMs;

struct ScanRange {
  std::uint8_t first;
  std::uint8_t last;
};

// The extended keys of the PC's enhanced keyboard: every scan code it reports with character
// code 0, from Alt-Esc to Alt with the keypad's Enter.
constexpr ScanRange kPcExtendedKeys[] = {
    {0x01, 0x01},  // Alt-Esc
    {0x03, 0x03},  // NUL (Ctrl-@)
    {0x0E, 0x1C},  // Alt-Backspace, Shift-Tab, Alt-Q..P, Alt-[ ], Alt-Enter
    {0x1E, 0x29},  // Alt-A..L, Alt-; ' `
    {0x2B, 0x35},  // Alt-\, Alt-Z..M, Alt-, . /
    {0x37, 0x37},  // Alt with the keypad's *
    {0x3B, 0x44},  // F1..F10
    {0x47, 0x53},  // the navigation block and the keypad's - 5 +
    {0x54, 0x99},  // F1..F10 with Shift, Ctrl, Alt; Ctrl and Alt navigation; F11, F12
    {0x9B, 0x9B},  // Alt-Left
    {0x9D, 0x9D},  // Alt-Right
    {0x9F, 0xA6},  // Alt-End .. Alt with the keypad's Enter
};

bool isPcExtendedKey(std::uint8_t code) {
  for (const ScanRange& range : kPcExtendedKeys) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

bool isLetter(std::uint8_t code) {
  return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

void takeAll(KeyDecoder& decoder, std::vector<Key>& keys) {
  while (decoder.hasKey()) keys.push_back(decoder.takeKey());
}

void requireValid(const Key& key) {
  if (key.kind == KeyKind::Character) {
    // The PC keyboard reports character code 0 only as an extended key.
    FUZZ_REQUIRE(key.code != 0, "a character key with code 0");
  } else {
    FUZZ_REQUIRE(key.kind == KeyKind::Extended, "a decoded key of kind %d",
                 static_cast<int>(key.kind));
    FUZZ_REQUIRE(isPcExtendedKey(key.code), "extended key 0x%02X is no PC key", key.code);
    FUZZ_REQUIRE(!key.text, "extended key 0x%02X came as text", key.code);
  }
}

constexpr int kNamedKeys = static_cast<int>(NamedKey::F12) + 1;
constexpr std::size_t kMostKeyStrings = 8;

// How xterm sends the key with a modifier parameter, as the built-in forms read it.
std::string xtermForm(NamedKey key, int modifier) {
  const std::string withModifier = ";" + std::to_string(modifier);
  const auto letter = [&](char final) { return "\x1b[1" + withModifier + final; };
  const auto numbered = [&](int number) {
    return "\x1b[" + std::to_string(number) + withModifier + "~";
  };
  constexpr int kFunctionNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};  // F5..F12
  switch (key) {
    case NamedKey::Up:
      return letter('A');
    case NamedKey::Down:
      return letter('B');
    case NamedKey::Right:
      return letter('C');
    case NamedKey::Left:
      return letter('D');
    case NamedKey::Home:
      return letter('H');
    case NamedKey::End:
      return letter('F');
    case NamedKey::Insert:
      return numbered(2);
    case NamedKey::Delete:
      return numbered(3);
    case NamedKey::PageUp:
      return numbered(5);
    case NamedKey::PageDown:
      return numbered(6);
    case NamedKey::BackTab:
      return "\x1b[Z";
    case NamedKey::F1:
    case NamedKey::F2:
    case NamedKey::F3:
    case NamedKey::F4:
      return letter(
          static_cast<char>('P' + static_cast<int>(key) - static_cast<int>(NamedKey::F1)));
    default:
      return numbered(kFunctionNumbers[static_cast<int>(key) - static_cast<int>(NamedKey::F5)]);
  }
}

std::vector<Key> decodeWhole(KeyDecoder decoder, std::string_view bytes) {
  decoder.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 0);
  decoder.expire(kTimeout);
  std::vector<Key> keys;
  takeAll(decoder, keys);
  return keys;
}

// The strings the decoder takes: 2 to 16 bytes that begin with Esc and hold no answer's start.
bool usable(const KeyString& entry) {
  return entry.bytes.size() >= 2 && entry.bytes.size() <= KeyDecoder::kMaxKeyStringBytes &&
         entry.bytes[0] == '\x1b' && !holdsAnAnswersStart(entry.bytes);
}

// Each usable key string, sent alone, is its key, unless a shorter one or an equal one
// before it is read first.
void requireKeyStringsDecoded(const std::vector<KeyString>& strings, InputEncoding encoding) {
  const KeyDecoder withStrings(encoding, strings);
  const KeyDecoder builtIn(encoding);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const std::string& bytes = strings[i].bytes;
    if (!usable(strings[i])) continue;
    bool cutShort = false;
    for (std::size_t j = 0; j < strings.size(); ++j) {
      const std::string& other = strings[j].bytes;
      if (j == i || !usable(strings[j]) || other.size() > bytes.size()) continue;
      if (bytes.compare(0, other.size(), other) == 0 && (other.size() < bytes.size() || j < i)) {
        cutShort = true;
      }
    }
    if (cutShort) continue;
    const std::vector<Key> expected =
        decodeWhole(builtIn, xtermForm(strings[i].key, strings[i].modifier));
    const std::vector<Key> got = decodeWhole(withStrings, bytes);
    FUZZ_REQUIRE(expected.size() == 1 && got == expected,
                 "key string %zu (key %d, modifier %d, %zu bytes) decoded as %zu keys, the first "
                 "0x%02X",
                 i, static_cast<int>(strings[i].key), strings[i].modifier, bytes.size(), got.size(),
                 got.empty() ? 0 : got[0].code);
  }
}

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack;
  using namespace keyclack::fuzz;
  if (size == 0) return 0;
  const InputEncoding encoding = (data[0] & 1) != 0 ? InputEncoding::Latin1 : InputEncoding::Utf8;
  const bool capsLock = (data[0] & 2) != 0;

  std::vector<KeyString> strings;
  std::size_t at = 1;
  if ((data[0] & 4) != 0 && at < size) {
    const std::size_t count = data[at++] % (kMostKeyStrings + 1);
    for (std::size_t i = 0; i < count && at + 3 <= size; ++i) {
      KeyString entry;
      entry.key = static_cast<NamedKey>(data[at] % kNamedKeys);
      entry.modifier = data[at + 1];
      const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
      entry.bytes.assign(reinterpret_cast<const char*>(data + at + 3), length);
      at += 3 + length;
      strings.push_back(entry);
    }
    requireKeyStringsDecoded(strings, encoding);
  }
  // Replaying a held key string's bytes when it turns out to be none can make several keys,
  // and so can the bytes held as an answer's beginning (Esc with P, ] or [?) going on as keys,
  // or an Esc held for one after an Esc that began nothing.
  std::uint8_t lastByte = 0;
  const auto loosenForAnswers = [&lastByte](const TimedRead& read, TimeRules& rules) {
    for (std::uint8_t byte : read.bytes) {
      if (byte == 'P' || byte == ']' || byte == '?' || (byte == 0x1B && lastByte == 0x1B)) {
        rules.atMostOne = false;
      }
      lastByte = byte;
    }
  };

  KeyDecoder decoder(encoding, strings);
  KeyDecoder byteByByte(encoding, strings);
  if ((data[0] & 8) != 0) {
    decoder.setKeyForms(KeyForms::KeyboardProtocol);
    byteByByte.setKeyForms(KeyForms::KeyboardProtocol);
  }
  // The answers' stage waits longer than the parser behind it.
  const TimeRules rules{kLongestWait, strings.empty(), true};
  const ReadsMade<Key> made = readWholeAndByteByByte<Key>(
      decoder, byteByByte, {data + at, size - at}, 1000, rules, takeAll, loosenForAnswers);
  const std::vector<Key>& keys = made.items;
  const std::int64_t nowMs = made.restMs;

  // The terminal's answers are no keys, whatever came before.
  static constexpr std::string_view kProbe = "\x1bP1$r2 q\x1b\\\x1b]12;rgb:1/2/3\x07\x1b[?1;2cx";
  decoder.feed({reinterpret_cast<const std::uint8_t*>(kProbe.data()), kProbe.size()}, nowMs + 1);
  std::vector<Key> after;
  takeAll(decoder, after);
  FUZZ_REQUIRE(
      after.size() == 1 && applyCapsLock(after[0], capsLock) == textKey(capsLock ? 'X' : 'x'),
      "the decoder at rest did not read answers and 'x' as 'x' (%zu keys)", after.size());

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Key key = applyCapsLock(keys[i], capsLock);
    requireValid(key);
    Key swapped = key;
    if (key.kind == KeyKind::Character && isLetter(key.code)) swapped.code ^= 0x20;
    const Key other = applyCapsLock(keys[i], !capsLock);
    FUZZ_REQUIRE(other == swapped,
                 "key %zu (kind %d, code 0x%02X) is 0x%02X with Caps Lock the other way", i,
                 static_cast<int>(key.kind), key.code, other.code);
  }
  return 0;
}
