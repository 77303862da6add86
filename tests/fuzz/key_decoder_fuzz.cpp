// The terminal key decoder under reads of any bytes at any times.
//
// Input: a flags byte (bit 0: Latin-1 input instead of UTF-8, bit 1: Caps Lock on), then reads,
// each a delay in milliseconds since the previous read, a byte count, and that many bytes.
//
// Beside the decoder under test run three more fed the same reads: one byte by byte, one with
// Caps Lock the other way, and copies taken after each read that are expired at the edge of
// the timeout. Every key must be a key the PC keyboard can deliver, read boundaries must not
// matter, Caps Lock must swap exactly the letters, and once the timeout has passed the
// decoder must be at rest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/terminal/key_decoder.h"
#include "tests/fuzz/fuzz_check.h"

namespace keyclack::fuzz {
namespace {

constexpr std::int64_t kTimeout = KeyDecoder::kEscapeTimeoutMs;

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
  }
}

// After a read at nowMs, with its keys taken: a pending sequence ends exactly when
// msUntilExpiry says, not before, and its ending makes one key at most.
void requireExpiryOnTime(const KeyDecoder& decoder, std::int64_t nowMs) {
  const std::optional<std::int64_t> left = decoder.msUntilExpiry(nowMs);
  if (!left) return;
  FUZZ_REQUIRE(*left >= 1 && *left <= kTimeout, "%lld ms until expiry right after a read",
               static_cast<long long>(*left));

  KeyDecoder early = decoder;
  early.expire(nowMs + *left - 1);
  FUZZ_REQUIRE(early.msUntilExpiry(nowMs + *left - 1) == 1, "a sequence ended before its timeout");
  FUZZ_REQUIRE(!early.hasKey(), "an expire before the timeout made a key");

  KeyDecoder onTime = decoder;
  onTime.expire(nowMs + *left);
  FUZZ_REQUIRE(!onTime.msUntilExpiry(nowMs + *left), "a sequence outlived its timeout");
  std::vector<Key> made;
  takeAll(onTime, made);
  FUZZ_REQUIRE(made.size() <= 1, "one expiry made %zu keys", made.size());
}

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack;
  using namespace keyclack::fuzz;
  if (size == 0) return 0;
  const InputEncoding encoding = (data[0] & 1) != 0 ? InputEncoding::Latin1 : InputEncoding::Utf8;
  const bool capsLock = (data[0] & 2) != 0;

  KeyDecoder decoder(encoding);
  KeyDecoder byteByByte(encoding);
  KeyDecoder otherCaps(encoding);
  decoder.setCapsLock(capsLock);
  byteByByte.setCapsLock(capsLock);
  otherCaps.setCapsLock(!capsLock);
  std::vector<Key> keys, keysByByte, keysOtherCaps;

  std::int64_t nowMs = 1000;
  std::size_t bytesFed = 0;
  std::size_t at = 1;
  while (at + 2 <= size) {
    nowMs += data[at];
    const std::size_t count = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::span<const std::uint8_t> bytes(data + at + 2, count);
    at += 2 + count;

    decoder.feed(bytes, nowMs);
    otherCaps.feed(bytes, nowMs);
    if (bytes.empty()) byteByByte.feed(bytes, nowMs);
    for (std::size_t i = 0; i < bytes.size(); ++i) byteByByte.feed(bytes.subspan(i, 1), nowMs);
    bytesFed += count;

    takeAll(decoder, keys);
    requireExpiryOnTime(decoder, nowMs);
    takeAll(byteByByte, keysByByte);
    takeAll(otherCaps, keysOtherCaps);
    FUZZ_REQUIRE(keys.size() <= bytesFed, "%zu keys from %zu bytes", keys.size(), bytesFed);
  }

  // At rest once the timeout has passed: nothing pending, and the next byte is itself.
  nowMs += kTimeout;
  for (KeyDecoder* each : {&decoder, &byteByByte, &otherCaps}) {
    each->expire(nowMs);
    FUZZ_REQUIRE(!each->msUntilExpiry(nowMs), "a sequence still pending after the timeout");
  }
  takeAll(decoder, keys);
  takeAll(byteByByte, keysByByte);
  takeAll(otherCaps, keysOtherCaps);
  FUZZ_REQUIRE(keys.size() <= bytesFed, "%zu keys from %zu bytes", keys.size(), bytesFed);

  const std::uint8_t probe[] = {'x'};
  decoder.feed(probe, nowMs + 1);
  std::vector<Key> after;
  takeAll(decoder, after);
  FUZZ_REQUIRE(after.size() == 1 && after[0] == characterKey(capsLock ? 'X' : 'x'),
               "the decoder at rest did not read 'x' as itself (%zu keys)", after.size());

  FUZZ_REQUIRE(keysByByte == keys, "reads split byte by byte decoded otherwise (%zu, %zu keys)",
               keysByByte.size(), keys.size());
  FUZZ_REQUIRE(keysOtherCaps.size() == keys.size(), "Caps Lock changed the number of keys");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Key& key = keys[i];
    requireValid(key);
    Key swapped = key;
    if (key.kind == KeyKind::Character && isLetter(key.code)) swapped.code ^= 0x20;
    FUZZ_REQUIRE(keysOtherCaps[i] == swapped,
                 "key %zu (kind %d, code 0x%02X) is 0x%02X with Caps Lock the other way", i,
                 static_cast<int>(key.kind), key.code, keysOtherCaps[i].code);
  }
  return 0;
}
