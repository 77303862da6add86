// What the terminal answers, picked out of the bytes it sends by the answers' form alone,
// whenever they come: a control string (DCS or OSC, up to ST or BEL) or a CSI with the
// private marker "?", which no key sends. Everything else is keys, handed on in order. A
// pure object: bytes and the time in, the answers and the key bytes out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keyclack {

// The questions, answered in order: the cursor style (DECRQSS for DECSCUSR), the cursor
// colour (OSC 12), the keyboard protocol's flags (kitty's, CSI ? u), and last the device
// attributes, which every terminal that answers anything answers: once that answer is in,
// nothing more is coming.
inline constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";
inline constexpr std::string_view kAskCursorColour = "\x1b]12;?\x1b\\";
inline constexpr std::string_view kAskKeyboardFlags = "\x1b[?u";
inline constexpr std::string_view kAskDeviceAttributes = "\x1b[c";

struct TerminalAnswers {
  std::optional<int> style;  // DECSCUSR's parameter, 0-99
  std::string colour;        // "rgb:" and three groups of 1-4 hex digits; empty when unanswered
  // The keyboard protocol's flags in force: answered only where the protocol is on offer.
  std::optional<int> keyboardFlags;
};

// Whether an answered colour is the PC light grey (aa/aa/aa) at whatever depth it is given.
bool isLightGrey(std::string_view colour);

class AnswerReader {
 public:
  // The longest answer read; a longer form is no answer.
  static constexpr std::size_t kMaxAnswerBytes = 512;
  // How long a form begun waits for its next byte: an answer dribbled over a slow line or
  // split across reads still arrives whole, while a human's keys after a form that never
  // ends come well after it.
  static constexpr std::int64_t kHoldMs = 200;
  // How long an Esc, or an Esc and "[", waits for the byte that says whether an answer
  // begins: the key decoder's own Esc timeout, so a lone Esc is no later for it.
  static constexpr std::int64_t kEscapeWaitMs = 40;

  struct KeyByte {
    std::uint8_t byte;
    std::int64_t atMs;  // when it was read
  };

  // Bytes read at `nowMs` (any monotonic millisecond count).
  void feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  // A form whose next byte is overdue ends: where it holds an answer's beginning (a control
  // string's number, the attributes' first parameter), the answer is dropped; otherwise what
  // it held goes on as keys.
  void expire(std::int64_t nowMs);
  // Milliseconds until expire() would end the form held; empty when none is.
  std::optional<std::int64_t> msUntilExpiry(std::int64_t nowMs) const;

  // Device attribute answers seen: every answer asked for before one came before it.
  int attributesAnswered() const { return attributes_; }
  // The last of each answer.
  const TerminalAnswers& answers() const { return answers_; }

  bool hasKeyByte() const { return !keys_.empty(); }
  KeyByte takeKeyByte();
  // Forgets the key bytes not taken and the form held.
  void clear();

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    CsiIntroducer,
    PrivateCsi,
    String,
    StringEscape
  };

  void step(std::uint8_t byte, std::int64_t nowMs);
  void hold(std::uint8_t byte, std::int64_t nowMs) { held_.push_back({byte, nowMs}); }
  void release();
  void drop();
  // The form was broken off or ran out of time.
  void endUnfinished();
  bool beginsAnAnswer() const;
  void endString();
  void endPrivateCsi(std::uint8_t final);

  State state_ = State::Ground;
  bool osc_ = false;  // the string is an OSC, not a DCS
  std::vector<KeyByte> held_;
  int attributes_ = 0;
  TerminalAnswers answers_;
  std::deque<KeyByte> keys_;
};

}  // namespace keyclack
