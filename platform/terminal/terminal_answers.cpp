#include "platform/terminal/terminal_answers.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
// Either cancels a control string.
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kDel = 0x7F;
// ESC and P, ], or [ and ?.
constexpr std::size_t kIntroducerBytes = 2;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes a run of `first` to `last` characters that `accept`s from the front of `text`.
template <typename Accept>
bool takeRun(std::string_view& text, std::size_t first, std::size_t last, Accept accept) {
  std::size_t length = 0;
  while (length < text.size() && length < last && accept(text[length])) ++length;
  // Too short a run leaves `text` untouched. A longer one is cut at `last`, so the caller has to
  // check what follows.
  if (length < first) return false;
  text.remove_prefix(length);
  return true;
}

bool takeText(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// DECRPSS for DECSCUSR: "1$r" (xterm's mark of a valid request; DEC's is 0), the style and
// " q".
std::optional<int> styleReport(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  text.remove_prefix(1);
  if (!takeText(text, "$r")) return std::nullopt;
  const std::string_view digits = text;
  if (!takeRun(text, 1, 2, isDigit) || text != " q") return std::nullopt;
  int style = 0;
  // `text` is down to " q" here, so the difference in length is the digits: "12 q" less 2 leaves
  // "12", and style goes 1, then 12.
  for (char c : digits.substr(0, digits.size() - text.size())) style = style * 10 + (c - '0');
  return style;
}

// "12;" and an X colour in its rgb: form; the colour is sent back as it came, so nothing
// else is taken.
std::string colourReport(std::string_view text) {
  if (!takeText(text, "12;")) return {};
  // Kept before "rgb:" is taken off, so the prefix stays in the result.
  const std::string_view colour = text;
  if (!takeText(text, "rgb:")) return {};
  for (int group = 0; group < 3; ++group) {
    if (group > 0 && !takeText(text, "/")) return {};
    if (!takeRun(text, 1, 4, isHex)) return {};
  }
  // A fourth group is refused: "rgb:1/2/3/4" leaves "/4" here.
  return text.empty() ? std::string(colour) : std::string();
}

// One group of hex digits as 8 bits.
int eightBits(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 16 + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  switch (digits.size()) {
    case 1:
      return value * 17;
    case 2:
      return value;
    case 3:
      return value >> 4;
    default:
      return value >> 8;
  }
}

}  // namespace

bool isLightGrey(std::string_view colour) {
  if (!takeText(colour, "rgb:")) return false;
  for (int group = 0; group < 3; ++group) {
    if (group > 0 && !takeText(colour, "/")) return false;
    const std::string_view digits = colour;
    if (!takeRun(colour, 1, 4, isHex)) return false;
    if (eightBits(digits.substr(0, digits.size() - colour.size())) != 0xAA) return false;
  }
  return colour.empty();
}

StartAnswers askAtStart(bool askColour, const AskRound& ask) {
  std::string questions(kAskCursorStyle);
  if (askColour) questions += kAskCursorColour;
  questions.append(kAskKeyboardFlags).append(kAskDeviceAttributes);
  const RoundAnswers first = ask(questions);
  StartAnswers start{first.answers};
  if (!first.complete || first.answers.colour.empty()) return start;
  // Each round is awaited on its own: one terminal answers every question of a read with the
  // colour it has once the read is done. The colour is believed only where the grey comes
  // back: one terminal answers one colour whatever its cursor's is. Where the reset gives back
  // the first answer, the reset is the exact way back: so it is, too, where that answer was
  // black for a cursor drawn in the cells' own colours.
  std::string setGrey(kCursorColourSet);
  setGrey.append(kAskCursorColour).append(kAskDeviceAttributes);
  std::string reset(kCursorColourReset);
  reset.append(kAskCursorColour).append(kAskDeviceAttributes);
  const RoundAnswers afterGrey = ask(setGrey);
  const RoundAnswers afterReset = ask(reset);
  const bool greyBack = afterGrey.complete && isLightGrey(afterGrey.answers.colour);
  const bool resetBack = afterReset.complete && afterReset.answers.colour == first.answers.colour;
  if (!greyBack) {
    start.colourBack = ColourBack::Reset;
  } else {
    start.colourBack = resetBack ? ColourBack::ResetBelieved : ColourBack::Answered;
  }
  return start;
}

void AnswerReader::feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  expire(nowMs);
  for (std::uint8_t byte : bytes) step(byte, nowMs);
}

void AnswerReader::expire(std::int64_t nowMs) {
  if (const std::optional<std::int64_t> left = msUntilExpiry(nowMs); left && *left == 0) {
    endUnfinished();
  }
}

std::optional<std::int64_t> AnswerReader::msUntilExpiry(std::int64_t nowMs) const {
  if (held_.empty()) return std::nullopt;
  const bool deciding = state_ == State::Escape || state_ == State::CsiIntroducer;
  const std::int64_t left = held_.back().atMs + (deciding ? kEscapeWaitMs : kHoldMs) - nowMs;
  return left > 0 ? left : 0;
}

AnswerReader::KeyByte AnswerReader::takeKeyByte() {
  const KeyByte key = keys_.front();
  keys_.pop_front();
  return key;
}

void AnswerReader::clear() {
  keys_.clear();
  held_.clear();
  state_ = State::Ground;
}

void AnswerReader::release() {
  keys_.insert(keys_.end(), held_.begin(), held_.end());
  held_.clear();
  state_ = State::Ground;
}

void AnswerReader::drop() {
  held_.clear();
  state_ = State::Ground;
}

// An answer cut short is still no keys; bytes that only looked like its start (Alt-P, or
// Alt-] and a word typed) are.
void AnswerReader::endUnfinished() {
  if (beginsAnAnswer()) {
    drop();
  } else {
    release();
  }
}

bool AnswerReader::beginsAnAnswer() const {
  if (held_.size() <= kIntroducerBytes) return false;
  const char first = static_cast<char>(held_[kIntroducerBytes].byte);
  switch (state_) {
    case State::PrivateCsi:
      return held_.size() > kIntroducerBytes + 1;  // a parameter after the ?
    case State::String:
    case State::StringEscape:
      // An OSC answer is its command's number first; a DCS answer a digit, or > or ! for
      // the version and unit reports.
      return isDigit(first) || (!osc_ && (first == '>' || first == '!'));
    default:
      return false;
  }
}

void AnswerReader::step(std::uint8_t byte, std::int64_t nowMs) {
  switch (state_) {
    case State::Ground:
      if (byte == kEsc) {
        hold(byte, nowMs);
        state_ = State::Escape;
      } else {
        keys_.push_back({byte, nowMs});
      }
      return;
    case State::Escape:
      if (byte == 'P' || byte == ']') {
        hold(byte, nowMs);
        osc_ = byte == ']';
        state_ = State::String;
      } else if (byte == '[') {
        hold(byte, nowMs);
        state_ = State::CsiIntroducer;
      } else {
        // The Esc began no answer; a second Esc still may.
        release();
        step(byte, nowMs);
      }
      return;
    case State::CsiIntroducer:
      if (byte == '?') {
        hold(byte, nowMs);
        state_ = State::PrivateCsi;
      } else {
        release();
        step(byte, nowMs);
      }
      return;
    case State::PrivateCsi:
      if (byte >= 0x40 && byte <= 0x7E) return endPrivateCsi(byte);
      if (byte >= 0x20 && byte <= 0x3F) {
        if (held_.size() < kMaxAnswerBytes) return hold(byte, nowMs);
        release();  // too long for an answer
        return step(byte, nowMs);
      }
      endUnfinished();
      return step(byte, nowMs);
    case State::String:
      if (byte == kEsc) {
        hold(byte, nowMs);
        state_ = State::StringEscape;
      } else if (byte == kBel) {
        endString();
      } else if ((byte == kCan || byte == kSub) && beginsAnAnswer()) {
        drop();  // a cancelled answer
      } else if (byte < 0x20 || byte == kDel) {
        endUnfinished();
        step(byte, nowMs);
      } else if (held_.size() < kMaxAnswerBytes) {
        hold(byte, nowMs);
      } else {
        release();
        step(byte, nowMs);
      }
      return;
    case State::StringEscape:
      if (byte == '\\') return endString();
      // The Esc ends nothing here: the string was broken off, and the Esc begins anew.
      held_.pop_back();
      state_ = State::String;
      endUnfinished();
      step(kEsc, nowMs);
      return step(byte, nowMs);
  }
}

// The device attributes, or the keyboard protocol's flags: "?", at most four digits, "u".
void AnswerReader::endPrivateCsi(std::uint8_t final) {
  if (final == 'c') ++attributes_;
  constexpr std::size_t kMaxFlagDigits = 4;
  const std::size_t digits = held_.size() - kIntroducerBytes - 1;
  if (final == 'u' && digits >= 1 && digits <= kMaxFlagDigits) {
    int flags = 0;
    for (std::size_t i = kIntroducerBytes + 1; i < held_.size() && flags >= 0; ++i) {
      const char c = static_cast<char>(held_[i].byte);
      flags = isDigit(c) ? flags * 10 + (c - '0') : -1;
    }
    if (flags >= 0) answers_.keyboardFlags = flags;
  }
  drop();
}

void AnswerReader::endString() {
  std::string content;
  for (std::size_t i = kIntroducerBytes; i < held_.size(); ++i) {
    content += static_cast<char>(held_[i].byte);
  }
  if (state_ == State::StringEscape) content.pop_back();
  drop();
  if (!osc_) {
    if (const std::optional<int> style = styleReport(content)) answers_.style = style;
  } else if (std::string colour = colourReport(content); !colour.empty()) {
    answers_.colour = std::move(colour);
  }
}

}  // namespace keyclack
