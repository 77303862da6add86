#include "platform/terminal/terminal_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace keyclack {
namespace {

constexpr std::int64_t kHold = AnswerReader::kHoldMs;

std::string keysOf(AnswerReader& reader) {
  std::string keys;
  while (reader.hasKeyByte()) keys += static_cast<char>(reader.takeKeyByte().byte);
  return keys;
}

void feed(AnswerReader& reader, std::string_view bytes, std::int64_t atMs) {
  reader.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, atMs);
}

struct Reading {
  const char* name;
  std::string bytes;
  std::optional<int> style;
  std::string colour;
  int attributes;
  std::string keys;  // once nothing is held any more
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Reading;
// without it a failing row is printed as raw bytes.
void PrintTo(const Reading& reading, std::ostream* out) { *out << reading.name; }

// Must stand before kReadings, whose rows are built from it during start-up in order of
// definition.
const std::string kAttributes = "\x1b[?64;1;2c";

// What the terminals answer to the trainer's questions, recorded from each (the style, the
// colour, the attributes), then made-up forms at the edges.
const Reading kReadings[] = {
    {"xterm 379",
     "\x1bP1$r2 q\x1b\\\x1b]12;rgb:0000/0000/0000\x1b\\"
     "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
     2, "rgb:0000/0000/0000", 1, ""},
    {"st", "\x1b]12;rgb:cccc/cccc/cccc\x07\x1b[?6c", std::nullopt, "rgb:cccc/cccc/cccc", 1, ""},
    {"mlterm", "\x1bP1$r6 q\x1b\\\x1b[?63;1;2;3;4;6;7;15;18;22;29c", 6, "", 1, ""},
    {"rxvt-unicode", "\x1b[?1;2c", std::nullopt, "", 1, ""},
    {"libvterm", "\x1bP1$r1 q\x1b\\\x1b[?1;2c", 1, "", 1, ""},
    {"style, colour and attributes",
     "\x1bP1$r2 q\x1b\\\x1b]12;rgb:ffff/0000/8080\x1b\\" + kAttributes, 2, "rgb:ffff/0000/8080", 1,
     ""},
    {"DEC's mark of a valid request, a colour ended by BEL",
     "\x1bP0$r4 q\x1b\\\x1b]12;rgb:f/0/8\x07" + kAttributes, 4, "rgb:f/0/8", 1, ""},
    // Longer than any one CSI a key sends: it ends the wait all the same.
    {"a 35-byte attributes answer", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28;29c", std::nullopt, "",
     1, ""},
    {"an invalid request reported", "\x1bP0$r\x1b\\" + kAttributes, std::nullopt, "", 1, ""},
    {"a style out of range", "\x1bP1$r123 q\x1b\\" + kAttributes, std::nullopt, "", 1, ""},
    {"a colour not in the rgb: form", "\x1b]12;#ff0000\x1b\\" + kAttributes, std::nullopt, "", 1,
     ""},
    {"a colour with five digits", "\x1b]12;rgb:fffff/0/0\x1b\\" + kAttributes, std::nullopt, "", 1,
     ""},
    {"another colour's answer", "\x1b]11;rgb:0/0/0\x1b\\" + kAttributes, std::nullopt, "", 1, ""},
    {"an answer given twice", kAttributes + "\x1b]12;rgb:1/2/3\x1b\\" + kAttributes, std::nullopt,
     "rgb:1/2/3", 2, ""},
    {"a long answer", "\x1b]12;rgb:1/2/3" + std::string(400, '3') + "\x1b\\", std::nullopt, "", 0,
     ""},
    // Nothing but the colour itself is ever sent back.
    {"a colour broken off by a sequence", "\x1b]12;rgb:1/2/3\x1b[2J\x1b\\" + kAttributes,
     std::nullopt, "", 1, "\x1b[2J\x1b\\"},
    {"keys before, between and after",
     "a\x1b[A\x1bP1$r2 q\x1b\\b\x1b"
     "c" +
         kAttributes + "d",
     2, "", 1,
     "a\x1b[Ab\x1b"
     "cd"},
    {"Esc twice, then a key", "\x1b\x1b[B" + kAttributes, std::nullopt, "", 1, "\x1b\x1b[B"},
    {"a lone Esc", "x\x1b", std::nullopt, "", 0, "x\x1b"},
    {"an unfinished key sequence", "\x1b[1;5", std::nullopt, "", 0, "\x1b[1;5"},
    {"Alt-P, Alt-] and Alt-[ then ?", "\x1bP\x1b]\x1b[?", std::nullopt, "", 0, "\x1bP\x1b]\x1b[?"},
    {"Alt-] and a word", "\x1b]word", std::nullopt, "", 0, "\x1b]word"},
    {"Alt-P and a word ended by Enter", "\x1bPsos\r", std::nullopt, "", 0, "\x1bPsos\r"},
    {"an answer cut short", "\x1b]12;rgb:1/2", std::nullopt, "", 0, ""},
    {"attributes cut short, then Enter", "\x1b[?64;1\r", std::nullopt, "", 0, "\r"},
    {"a string cancelled", "\x1bP1$r2\x18z" + kAttributes, std::nullopt, "", 1, "z"},
    {"Alt-P, then Ctrl-X", "\x1bP\x18", std::nullopt, "", 0, "\x1bP\x18"},
};

class AnswerReaderTest : public ::testing::TestWithParam<Reading> {};

// Whole or a byte at a time, as a terminal may split its answers over reads.
TEST_P(AnswerReaderTest, PicksOutTheAnswersAndKeepsTheKeys) {
  const Reading& reading = GetParam();
  for (const bool byteByByte : {false, true}) {
    AnswerReader reader;
    if (byteByByte) {
      for (char c : reading.bytes) feed(reader, std::string_view(&c, 1), 0);
    } else {
      feed(reader, reading.bytes, 0);
    }
    reader.expire(kHold);
    EXPECT_FALSE(reader.msUntilExpiry(kHold));
    EXPECT_EQ(reader.attributesAnswered(), reading.attributes);
    EXPECT_EQ(reader.answers().style, reading.style);
    EXPECT_EQ(reader.answers().colour, reading.colour);
    EXPECT_EQ(::testing::PrintToString(keysOf(reader)), ::testing::PrintToString(reading.keys))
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

// An answer is no keys however it comes: late, twice, split with pauses inside it, a byte
// at a time over a slow line. Keys around it arrive, in order, at the time they were read.
TEST(AnswerReader, AnswersAreNoKeysHoweverTheyCome) {
  struct Read {
    std::int64_t atMs;
    std::string bytes;
  };
  struct Arrival {
    const char* name;
    std::vector<Read> reads;
  };
  const std::string answer = "\x1bP1$r3 q\x1b\\\x1b]12;rgb:1234/5678/9abc\x1b\\" + kAttributes;
  std::vector<Arrival> arrivals = {
      {"two seconds late", {{0, "a"}, {2000, answer}, {2100, "b"}}},
      {"twice", {{0, "a" + answer}, {50, answer + "b"}}},
      {"split inside the colour",
       {{0, "a" + answer.substr(0, 20)}, {kHold - 1, answer.substr(20) + "b"}}},
      {"split after an introducer",
       {{0, "a" + answer.substr(0, 12)}, {kHold - 1, answer.substr(12) + "b"}}},
  };
  Arrival slow{"a byte every 5 ms", {{0, "a"}}};
  for (std::size_t i = 0; i < answer.size(); ++i) {
    slow.reads.push_back({5 * static_cast<std::int64_t>(i + 1), answer.substr(i, 1)});
  }
  slow.reads.push_back({5 * static_cast<std::int64_t>(answer.size() + 1), "b"});
  arrivals.push_back(slow);

  for (const Arrival& arrival : arrivals) {
    AnswerReader reader;
    std::string keys;
    std::vector<std::int64_t> times;
    for (const Read& read : arrival.reads) {
      feed(reader, read.bytes, read.atMs);
      while (reader.hasKeyByte()) {
        const AnswerReader::KeyByte key = reader.takeKeyByte();
        keys += static_cast<char>(key.byte);
        times.push_back(key.atMs);
      }
    }
    EXPECT_EQ(keys, "ab") << arrival.name;
    EXPECT_EQ(times.front(), 0) << arrival.name;
    EXPECT_EQ(times.back(), arrival.reads.back().atMs) << arrival.name;
    EXPECT_EQ(reader.answers().colour, "rgb:1234/5678/9abc") << arrival.name;
    EXPECT_EQ(reader.answers().style, 3) << arrival.name;
    EXPECT_FALSE(reader.msUntilExpiry(arrival.reads.back().atMs)) << arrival.name;
  }
}

// An answer whose end never comes is dropped once its next byte is overdue; keys typed after
// it come as keys. A form that was only Alt with P or ] goes on as those keys, at the times
// they were read, so that the key decoder's Esc timeout still counts from there.
TEST(AnswerReader, AFormThatNeverEndsWaitsItsTimeThenGoesOn) {
  AnswerReader reader;
  feed(reader, "\x1b]12;rgb:1234/5678/9abc", 0);
  EXPECT_EQ(reader.msUntilExpiry(0), kHold);
  reader.expire(kHold - 1);
  EXPECT_FALSE(reader.hasKeyByte());
  feed(reader, "xy", kHold);
  EXPECT_EQ(keysOf(reader), "xy");

  feed(reader, "\x1bP", 1000);
  EXPECT_EQ(reader.msUntilExpiry(1000), kHold);
  feed(reader, "x", 1000 + kHold - 1);
  reader.expire(1000 + 2 * kHold - 2);
  EXPECT_FALSE(reader.hasKeyByte());
  reader.expire(1000 + 2 * kHold - 1);
  std::vector<std::int64_t> times;
  std::string keys;
  while (reader.hasKeyByte()) {
    const AnswerReader::KeyByte key = reader.takeKeyByte();
    keys += static_cast<char>(key.byte);
    times.push_back(key.atMs);
  }
  EXPECT_EQ(keys, "\x1bPx");
  EXPECT_EQ(times, (std::vector<std::int64_t>{1000, 1000, 1000 + kHold - 1}));

  // A lone Esc is held only as long as the Esc timeout.
  feed(reader, "\x1b", 5000);
  EXPECT_EQ(reader.msUntilExpiry(5000), AnswerReader::kEscapeWaitMs);
  reader.expire(5000 + AnswerReader::kEscapeWaitMs);
  EXPECT_EQ(keysOf(reader), "\x1b");
}

TEST(AnswerReader, TheTrainersGreyAtAnyDepth) {
  for (const char* grey : {"rgb:aa/aa/aa", "rgb:aaaa/aaaa/aaaa", "rgb:a/a/a", "rgb:AAA/aaa/AaA"}) {
    EXPECT_TRUE(isLightGrey(grey)) << grey;
  }
  for (const char* other : {"rgb:0000/0000/0000", "rgb:aa/aa/ab", "rgb:aa/aa", "", "#aaaaaa"}) {
    EXPECT_FALSE(isLightGrey(other)) << other;
  }
}

}  // namespace
}  // namespace keyclack
