/*
 * Feeds an AnswerReader byte strings that mix terminal answers with typed keys, then checks what
 * it took as an answer and what it gave back as keys. Each table row holds one input and its
 * expected outcome. The parameterised test runs every row twice with a new reader, once whole and
 * once in single bytes, so the outcome must not depend on where a read ends. Completeness is asked
 * before finish(), the answers and leftover keys after it.
 */
#include "platform/terminal/terminal_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace keyclack {
namespace {

struct Reading {
  const char* name;
  std::string bytes;
  // Empty when no usable style was answered; a refused request and a style out of range both end
  // up here.
  std::optional<int> style;
  std::string colour;
  // The state before finish(): in the table it is true for just the rows in which a whole
  // attributes answer arrives.
  bool complete;
  std::string keys;  // after finish()
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Reading;
// without it a failing row is printed as raw bytes.
void PrintTo(const Reading& reading, std::ostream* out) { *out << reading.name; }

// Must stand before kReadings, whose rows are built from it during start-up in order of
// definition.
const std::string kAttributes = "\x1b[?64;1;2c";

// Bytes after the attributes count as keys even when they look like an answer: in "keys before,
// between and after" the trailing \x1bP\x1b[?6c comes back whole. Literals are split between \x1b
// and c because a hex escape swallows each hex digit that follows it.
const Reading kReadings[] = {
    {"style, colour and attributes",
     "\x1bP1$r2 q\x1b\\\x1b]12;rgb:ffff/0000/8080\x1b\\" + kAttributes, 2, "rgb:ffff/0000/8080",
     true, ""},
    {"DEC's mark of a valid request, a colour ended by BEL",
     "\x1bP0$r4 q\x1b\\\x1b]12;rgb:f/0/8\x07" + kAttributes, 4, "rgb:f/0/8", true, ""},
    {"attributes alone", "\x1b[?6c", std::nullopt, "", true, ""},
    {"an invalid request reported", "\x1bP0$r\x1b\\" + kAttributes, std::nullopt, "", true, ""},
    {"a style out of range", "\x1bP1$r123 q\x1b\\" + kAttributes, std::nullopt, "", true, ""},
    {"a colour not in the rgb: form", "\x1b]12;#ff0000\x1b\\" + kAttributes, std::nullopt, "", true,
     ""},
    {"a colour with five digits", "\x1b]12;rgb:fffff/0/0\x1b\\" + kAttributes, std::nullopt, "",
     true, ""},
    {"another colour's answer", "\x1b]11;rgb:0/0/0\x1b\\" + kAttributes, std::nullopt, "", true,
     ""},
    // Nothing but the colour itself is ever sent back.
    {"a colour broken off by a sequence", "\x1b]12;rgb:1/2/3\x1b[2J\x1b\\" + kAttributes,
     std::nullopt, "", true, "\x1b[2J\x1b\\"},
    {"an answer too long", "\x1b]12;rgb:1/2/3" + std::string(100, '3') + "\x1b\\" + kAttributes,
     std::nullopt, "", true, ""},
    {"keys before, between and after",
     "a\x1b[A\x1bP1$r2 q\x1b\\b\x1b"
     "c" +
         kAttributes + "\x1bP\x1b[?6c",
     2, "", true,
     "a\x1b[Ab\x1b"
     "c\x1bP\x1b[?6c"},
    {"Esc twice, then a key", "\x1b\x1b[B" + kAttributes, std::nullopt, "", true, "\x1b\x1b[B"},
    {"no attributes yet, a lone Esc typed", "\x1bP1$r2 q\x1b\\x\x1b", 2, "", false, "x\x1b"},
    {"no attributes yet, an unfinished CSI", "\x1b[1;5", std::nullopt, "", false, "\x1b[1;5"},
    {"an answer unfinished at the limit", "\x1b]12;rgb:1/2", std::nullopt, "", false, ""},
    {"a string cancelled", "\x1bP1$r2\x18z" + kAttributes, std::nullopt, "", true, "z"},
};

class AnswerReaderTest : public ::testing::TestWithParam<Reading> {};

// Whole or a byte at a time, as a terminal may split its answers over reads.
TEST_P(AnswerReaderTest, PicksOutTheAnswersAndKeepsTheKeys) {
  const Reading& reading = GetParam();
  for (const bool byteByByte : {false, true}) {
    AnswerReader reader;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reading.bytes.data());
    if (byteByByte) {
      // One-byte spans force the reader to carry a half-read sequence from one call to the next.
      for (std::size_t i = 0; i < reading.bytes.size(); ++i) reader.feed({bytes + i, 1});
    } else {
      reader.feed({bytes, reading.bytes.size()});
    }
    EXPECT_EQ(reader.complete(), reading.complete);
    reader.finish();
    EXPECT_EQ(reader.answers().style, reading.style);
    EXPECT_EQ(reader.answers().colour, reading.colour);
    EXPECT_EQ(::testing::PrintToString(reader.keyBytes()), ::testing::PrintToString(reading.keys))
        << (byteByByte ? "a byte at a time" : "whole");
  }
}

INSTANTIATE_TEST_SUITE_P(Readings, AnswerReaderTest, ::testing::ValuesIn(kReadings),
                         [](const auto& info) {
                           // GoogleTest wants test names of letters, digits and underscores, so
                           // "attributes alone" becomes "attributesalone". Two rows must not
                           // differ in spaces or punctuation alone, since their names would then
                           // clash.
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace keyclack
