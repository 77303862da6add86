// The escape-sequence parser under reads of any bytes at any times.
//
// Input: a flags byte (bit 0: Latin-1 input instead of UTF-8), then reads, each a delay in
// milliseconds since the previous read, a byte count, and that many bytes: the key decoder's
// format without key strings.
//
// Beside the parser under test runs one fed the same reads byte by byte, and copies taken
// after each read are expired at the edge of the timeout. Every token must be one the syntax
// allows, read boundaries must not matter, and once the timeout has passed the parser must be
// at rest. The tokens must also lose nothing: written back in their own form, each as a read
// of its own, they parse to the same tokens again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/terminal/escape_parser.h"
#include "platform/terminal/glyph_set.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/timed_reads.h"

namespace keyclack::fuzz {
namespace {

using Kind = EscapeToken::Kind;
constexpr std::int64_t kTimeout = EscapeParser::kTimeoutMs;
constexpr std::uint8_t kEsc = 0x1B;

void takeAll(EscapeParser& parser, std::vector<EscapeToken>& tokens) {
  while (parser.hasToken()) tokens.push_back(parser.takeToken());
}

bool isCharacter(char32_t codePoint, InputEncoding encoding) {
  if (encoding == InputEncoding::Latin1) return codePoint <= 0xFF;
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

bool isFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

void requireWellFormed(const EscapeToken& token, InputEncoding encoding) {
  const char32_t c = token.codePoint;
  switch (token.kind) {
    case Kind::Character:
      FUZZ_REQUIRE(c != kEsc && isCharacter(c, encoding), "character token U+%04X",
                   static_cast<unsigned>(c));
      break;
    case Kind::Escape:
      FUZZ_REQUIRE(c == 0, "an Esc token with U+%04X", static_cast<unsigned>(c));
      break;
    case Kind::Escaped:
      // Only the controls keyboards send after an Esc join it; [ and O begin sequences, and
      // end up here only alone, when nothing came after them in time.
      FUZZ_REQUIRE(isCharacter(c, encoding) && c != kEsc &&
                       (c >= 0x20 || c == 0x08 || c == '\t' || c == '\r'),
                   "Esc with U+%04X", static_cast<unsigned>(c));
      break;
    case Kind::Csi:
    case Kind::Ss3:
    case Kind::LinuxFunction: {
      const bool csiFinal = token.kind == Kind::Csi && token.final == '$';
      FUZZ_REQUIRE(isFinal(token.final) || csiFinal, "sequence kind %d ends in 0x%02X",
                   static_cast<int>(token.kind), token.final);
      FUZZ_REQUIRE(token.kind != Kind::LinuxFunction || token.parameterCount == 0,
                   "the linux form with %d parameter bytes", token.parameterCount);
      FUZZ_REQUIRE(!(token.kind == Kind::Csi && token.final == '[' && token.parameterCount == 0),
                   "ESC [ [ read as a CSI sequence");
      FUZZ_REQUIRE(c == 0, "a sequence with U+%04X", static_cast<unsigned>(c));
      break;
    }
  }
  FUZZ_REQUIRE(token.parameterCount <= EscapeToken::kMaxParameterBytes, "%d parameter bytes",
               token.parameterCount);
  for (std::size_t i = 0; i < token.parameters.size(); ++i) {
    const std::uint8_t byte = token.parameters[i];
    if (i < token.parameterCount) {
      FUZZ_REQUIRE(byte >= 0x20 && byte <= 0x3F, "parameter byte 0x%02X", byte);
    } else {
      FUZZ_REQUIRE(byte == 0, "0x%02X after the parameters", byte);
    }
  }
  FUZZ_REQUIRE(token.kind == Kind::Csi || token.kind == Kind::Ss3 || token.parameterCount == 0,
               "kind %d with parameters", static_cast<int>(token.kind));
}

void appendCharacter(std::string& out, char32_t codePoint, InputEncoding encoding) {
  if (codePoint < 0x80 || encoding == InputEncoding::Latin1) {
    out.push_back(static_cast<char>(codePoint));
    return;
  }
  char utf8[4];
  out.append(utf8, encodeUtf8(codePoint, utf8));
}

// The bytes the token was read from, in their one form.
std::string bytesOf(const EscapeToken& token, InputEncoding encoding) {
  std::string out;
  if (token.kind != Kind::Character) out.push_back(static_cast<char>(kEsc));
  switch (token.kind) {
    case Kind::Character:
    case Kind::Escaped:
      appendCharacter(out, token.codePoint, encoding);
      break;
    case Kind::Escape:
      break;
    case Kind::Csi:
    case Kind::Ss3:
    case Kind::LinuxFunction:
      out.push_back(token.kind == Kind::Ss3 ? 'O' : '[');
      if (token.kind == Kind::LinuxFunction) out.push_back('[');
      out.append(token.parameters.begin(), token.parameters.begin() + token.parameterCount);
      out.push_back(static_cast<char>(token.final));
      break;
  }
  return out;
}

// Each token written back as a read of its own, the timeout passing after it.
void requireRoundTrip(const std::vector<EscapeToken>& tokens, InputEncoding encoding) {
  EscapeParser again(encoding);
  std::vector<EscapeToken> reread;
  std::int64_t nowMs = 0;
  for (const EscapeToken& token : tokens) {
    const std::string bytes = bytesOf(token, encoding);
    again.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, nowMs);
    nowMs += kTimeout;
    again.expire(nowMs);
    takeAll(again, reread);
  }
  FUZZ_REQUIRE(reread.size() == tokens.size(), "%zu tokens written back read as %zu", tokens.size(),
               reread.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    FUZZ_REQUIRE(reread[i] == tokens[i], "token %zu (kind %d) written back read as kind %d", i,
                 static_cast<int>(tokens[i].kind), static_cast<int>(reread[i].kind));
  }
}

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack;
  using namespace keyclack::fuzz;
  if (size == 0) return 0;
  const InputEncoding encoding = (data[0] & 1) != 0 ? InputEncoding::Latin1 : InputEncoding::Utf8;

  EscapeParser parser(encoding);
  EscapeParser byteByByte(encoding);
  const auto checkRest = [&parser](const TimedRead& read, TimeRules&) {
    FUZZ_REQUIRE(parser.msUntilExpiry(read.nowMs).has_value() == !parser.atRest(),
                 "pending and at rest at once, or neither");
  };
  const ReadsMade<EscapeToken> made =
      readWholeAndByteByByte<EscapeToken>(parser, byteByByte, {data + 1, size - 1}, 1000,
                                          TimeRules{kTimeout, true}, takeAll, checkRest);
  const std::vector<EscapeToken>& tokens = made.items;
  const std::int64_t nowMs = made.restMs;

  for (const EscapeToken& token : tokens) requireWellFormed(token, encoding);
  requireRoundTrip(tokens, encoding);

  const std::uint8_t probe[] = {'x'};
  parser.feed(probe, nowMs + 1);
  std::vector<EscapeToken> after;
  takeAll(parser, after);
  FUZZ_REQUIRE(after.size() == 1 && after[0].kind == Kind::Character && after[0].codePoint == 'x',
               "the parser at rest did not read 'x' as itself (%zu tokens)", after.size());
  return 0;
}
