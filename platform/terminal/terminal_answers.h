// The terminal's answers: the questions the start puts, round by round, and what the end may
// believe of them; and the reader that picks the answers out of the bytes the terminal sends
// by their form alone, whenever they come: a control string (DCS or OSC, up to ST or BEL) or a
// CSI with the private marker "?", which no key sends. Everything else is keys, handed on in
// order. The reader is a pure object: bytes and the time in, the answers and the key bytes out.
// The key decoder reads every byte through it first, the start's answers and late ones alike.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
// How long the start waits for the answers to one round of questions; answers that come
// later are no keys either.
inline constexpr int kAnswerLimitMs = 100;

// PC light grey, the colour of the trainer's text: the cursor stays visible on its black
// cells in terminals whose cursor takes a dark default foreground. Every operating-system
// command ends with ST: some terminals take what follows a BEL as part of the command. The
// reset's empty parameter keeps those that do not know it from printing the ST's backslash
// (rxvt-unicode) or reading on past its end (mlterm).
inline constexpr std::string_view kCursorColourSet = "\x1b]12;rgb:aa/aa/aa\x1b\\";
inline constexpr std::string_view kCursorColourReset = "\x1b]112;\x1b\\";

struct TerminalAnswers {
  std::optional<int> style;  // DECSCUSR's parameter, 0-99
  std::string colour;        // "rgb:" and three groups of 1-4 hex digits; empty when unanswered
  // The keyboard protocol's flags in force: answered only where the protocol is on offer.
  std::optional<int> keyboardFlags;
};

// Whether an answered colour is the PC light grey (aa/aa/aa) at whatever depth it is given.
bool isLightGrey(std::string_view colour);

// How the end gives the cursor colour back.
enum class ColourBack : std::uint8_t {
  Untouched,      // not checked: by the reset where the entry names it
  Answered,       // as answered
  ResetBelieved,  // by the reset, which was seen to give back what was answered
  Reset,          // by the reset: the answer was not believed, and the check set the grey
};

// What the start's questions found, for the start and restore bytes.
struct StartAnswers {
  TerminalAnswers answers;  // to the first round, as far as they came
  ColourBack colourBack = ColourBack::Untouched;
};

// The answers to one round of questions, and whether the device attributes answered it
// within the limit.
struct RoundAnswers {
  TerminalAnswers answers;
  bool complete = false;
};
// Puts one round of questions to the terminal and reads its answers.
using AskRound = std::function<RoundAnswers(std::string_view questions)>;

// The start's questions: the cursor's style, its colour (`askColour`), the keyboard protocol's
// flags. An answered colour is checked in two more rounds, the trainer's grey set and asked
// for, then the reset and asked for, so that the end gives back only what it can believe.
StartAnswers askAtStart(bool askColour, const AskRound& ask);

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
  // The same, forgotten here: each round of questions takes the answers to its own.
  TerminalAnswers takeAnswers() { return std::exchange(answers_, {}); }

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
