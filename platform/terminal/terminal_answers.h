// What the terminal answers when asked for its cursor at the start, picked out of the bytes
// it sends: anything else among them is keys typed meanwhile, kept in order. A pure object:
// bytes in, the answers and the key bytes out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keyclack {

// The questions, sent together and answered in order: the cursor style (DECRQSS for
// DECSCUSR), the cursor colour (OSC 12), and last the device attributes, which every
// terminal that answers anything answers: once that answer is in, nothing more is coming.
inline constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";
inline constexpr std::string_view kAskCursorColour = "\x1b]12;?\x1b\\";
inline constexpr std::string_view kAskDeviceAttributes = "\x1b[c";

struct CursorAnswers {
  std::optional<int> style;  // DECSCUSR's parameter, 0-99
  std::string colour;        // "rgb:" and three groups of 1-4 hex digits; empty when unanswered
};

class AnswerReader {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // The device attributes answer came: every other answer there will be came before it.
  bool complete() const { return complete_; }
  // No more bytes will be read for the answers: an Esc or a CSI sequence still open is a
  // key's and goes to the keys; an unfinished control string is an answer's and is dropped.
  void finish();

  const CursorAnswers& answers() const { return answers_; }
  const std::string& keyBytes() const { return keys_; }

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, Dcs, Osc, StringEscape };
  // Long enough for any answer asked for; a longer string is no answer of ours.
  static constexpr std::size_t kMaxStringBytes = 64;
  static constexpr std::size_t kMaxCsiBytes = 32;

  void step(std::uint8_t byte);
  void endCsi();
  void endString();

  State state_ = State::Ground;
  State stringKind_ = State::Dcs;  // Dcs or Osc, while in a control string
  std::string pending_;            // the Esc sequence being read, as received
  std::string string_;             // a control string's content
  bool overflow_ = false;
  bool complete_ = false;
  CursorAnswers answers_;
  std::string keys_;
};

}  // namespace keyclack
