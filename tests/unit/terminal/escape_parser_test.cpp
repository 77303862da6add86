/*
 * Feeds byte strings to the escape parser and checks the tokens that come out, the numbers read
 * from a sequence's parameters, and when a pending sequence ends. Expected tokens are built by
 * hand, and the table test compares both sides as text so that a mismatch can be read. Time is
 * passed in as plain millisecond values, so no test waits on a real clock.
 */
#include "platform/terminal/escape_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace keyclack {
namespace {

using Kind = EscapeToken::Kind;

EscapeToken token(Kind kind, char32_t codePoint = 0) {
  EscapeToken t;
  t.kind = kind;
  t.codePoint = codePoint;
  return t;
}

// The parameter bytes are stored raw, separators and markers included, and must fit the token's
// array because the loop appends without checking.
EscapeToken sequence(Kind kind, std::string_view parameters, char final) {
  EscapeToken t;
  t.kind = kind;
  t.final = static_cast<std::uint8_t>(final);
  for (char c : parameters) t.parameters[t.parameterCount++] = static_cast<std::uint8_t>(c);
  return t;
}

// Gives each token as kind, code point, parameters and, if not zero, the final byte: ESC [ 1;5 H
// becomes "csi:0:1;5:H ".
std::string describe(const std::vector<EscapeToken>& tokens) {
  // Indexed by the numeric value of Kind, so the names must stay in the order of its enumerators.
  constexpr const char* kNames[] = {"chr", "esc", "alt", "csi", "ss3", "linux"};
  std::string text;
  for (const EscapeToken& t : tokens) {
    text += kNames[static_cast<int>(t.kind)];
    text += ":" + std::to_string(static_cast<std::uint32_t>(t.codePoint));
    text += ":" + std::string(t.parameters.begin(), t.parameters.begin() + t.parameterCount);
    text += t.final != 0 ? ":" + std::string(1, static_cast<char>(t.final)) + " " : " ";
  }
  return text;
}

// The bytes in one read, then the timeout passed.
std::vector<EscapeToken> parseAll(std::string_view bytes, InputEncoding encoding) {
  EscapeParser parser(encoding);
  // The length comes from the view, so a zero byte in the input reaches the parser like any other.
  parser.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 0);
  // The read was at 0, so this is the first moment at which a pending sequence counts as timed
  // out.
  parser.expire(EscapeParser::kTimeoutMs);
  std::vector<EscapeToken> tokens;
  while (parser.hasToken()) tokens.push_back(parser.takeToken());
  return tokens;
}

TEST(EscapeParser, SplitsInputIntoTokens) {
  struct Case {
    std::string_view bytes;
    std::vector<EscapeToken> tokens;
    InputEncoding encoding = InputEncoding::Utf8;
  };
  // The first row gives its length explicitly, since a view made from the bare literal would end
  // at the zero byte.
  const Case cases[] = {
      {std::string_view("a\x7f\x00\r", 4),
       {token(Kind::Character, 'a'), token(Kind::Character, 0x7F), token(Kind::Character, 0),
        token(Kind::Character, '\r')}},
      {"\xc3\xa9\xe2\x98\xba", {token(Kind::Character, 0xE9), token(Kind::Character, 0x263A)}},
      {"\xe9", {token(Kind::Character, 0xE9)}, InputEncoding::Latin1},
      {"\x1b[1;5H", {sequence(Kind::Csi, "1;5", 'H')}},
      {"\x1b[?1;2c", {sequence(Kind::Csi, "?1;2", 'c')}},  // a report, still one token
      {"\x1b[23$", {sequence(Kind::Csi, "23", '$')}},      // rxvt's final
      {"\x1bO5P", {sequence(Kind::Ss3, "5", 'P')}},
      {"\x1b[[A", {sequence(Kind::LinuxFunction, "", 'A')}},
      {"\x1bq\x1b\t\x1b\x7f",
       {token(Kind::Escaped, 'q'), token(Kind::Escaped, '\t'), token(Kind::Escaped, 0x7F)}},
      {"\x1b\xc3\xa9", {token(Kind::Escaped, 0xE9)}},
      // An Esc that begins nothing: before another Esc, a control code, or the timeout.
      {"\x1b\x1b[A", {token(Kind::Escape), sequence(Kind::Csi, "", 'A')}},
      {"\x1b\x03", {token(Kind::Escape), token(Kind::Character, 3)}},
      {"\x1b", {token(Kind::Escape)}},
      {"\x1b[", {token(Kind::Escaped, '[')}},
      {"\x1bO", {token(Kind::Escaped, 'O')}},
      // Broken off: a control code still counts, an Esc begins anew, the rest is dropped.
      {"\x1b[1\x03", {token(Kind::Character, 3)}},
      {"\x1b[1\x1bOA", {sequence(Kind::Ss3, "", 'A')}},
      {"\x1b[1\x7f"
       "z",
       {token(Kind::Character, 'z')}},
      {"\x1b[1;5", {}},                                   // unfinished at the timeout
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15~", {}},  // longer than a token holds
      {"\xe0\x81\xa1z", {token(Kind::Character, 'z')}},   // "a" in three bytes is no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(parseAll(c.bytes, c.encoding)), describe(c.tokens))
        << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(EscapeParser, NumbersOfTheParameters) {
  const EscapeToken t = sequence(Kind::Csi, "15;;99999", '~');
  EXPECT_TRUE(t.numericParameters());
  EXPECT_EQ(t.parameter(0, -1), 15);
  EXPECT_EQ(t.parameter(1, -1), -1);  // empty
  // 99999 reads as 9999; the fallback is for empty and absent fields.
  EXPECT_EQ(t.parameter(2, -1), 9999);
  EXPECT_EQ(t.parameter(3, -1), -1);  // absent
  // A private marker such as ? or an intermediate such as a space makes the parameters
  // non-numeric.
  EXPECT_FALSE(sequence(Kind::Csi, "?1", 'h').numericParameters());
  EXPECT_FALSE(sequence(Kind::Csi, "1 ", 'q').numericParameters());
}

TEST(EscapeParser, ASequenceIsPendingUntilItEndsOrTimesOut) {
  EscapeParser parser(InputEncoding::Utf8);
  const std::uint8_t head[] = {0x1B, '[', '1'};
  parser.feed(head, 100);
  EXPECT_FALSE(parser.atRest());
  // The head was read at 100, so 10 ms of its timeout are gone at 110.
  EXPECT_EQ(parser.msUntilExpiry(110), EscapeParser::kTimeoutMs - 10);
  const std::uint8_t tail[] = {'~'};
  parser.feed(tail, 120);
  EXPECT_TRUE(parser.atRest());
  EXPECT_FALSE(parser.msUntilExpiry(120).has_value());
  ASSERT_TRUE(parser.hasToken());
  EXPECT_EQ(parser.takeToken(), sequence(Kind::Csi, "1", '~'));

  const std::uint8_t esc[] = {0x1B};
  parser.feed(esc, 200);
  // One millisecond short of the deadline, the Esc must still be held back.
  parser.expire(200 + EscapeParser::kTimeoutMs - 1);
  EXPECT_FALSE(parser.hasToken());
  parser.clear();
  EXPECT_TRUE(parser.atRest());
  // Well past the old deadline: had clear() left the Esc pending, it would come out here as a
  // token.
  parser.expire(1000);
  EXPECT_FALSE(parser.hasToken());
}

}  // namespace
}  // namespace keyclack
