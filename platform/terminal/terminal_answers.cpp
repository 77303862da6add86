/*
 * Sorts the bytes a terminal sends into answers and typed keys, one byte at a time, so a sequence
 * may be cut anywhere between two feed() calls. step() walks the states: an Esc sequence waits in
 * pending_ until it proves to be a key's or the device attributes, while a control string collects
 * in string_ and is parsed by endString() once terminated. After endCsi() has seen the device
 * attributes, feed() hands all later bytes straight to the keys. finish() settles what is still
 * open.
 */
#include "platform/terminal/terminal_answers.h"

namespace keyclack {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
// Either cancels a control string.
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;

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

}  // namespace

void AnswerReader::feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    if (complete_) {
      keys_ += static_cast<char>(byte);
    } else {
      step(byte);
    }
  }
}

void AnswerReader::finish() {
  // pending_ still holds the opening Esc while a control string is read, so the state decides what
  // is a key's.
  if (state_ == State::Escape || state_ == State::Csi) keys_ += pending_;
  pending_.clear();
  string_.clear();
  state_ = State::Ground;
}

void AnswerReader::step(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  switch (state_) {
    case State::Ground:
      if (byte == kEsc) {
        pending_.assign(1, c);
        state_ = State::Escape;
      } else {
        keys_ += c;
      }
      return;
    case State::Escape:
      if (byte == 'P' || byte == ']') {
        stringKind_ = byte == 'P' ? State::Dcs : State::Osc;
        state_ = stringKind_;
        string_.clear();
        overflow_ = false;
      } else if (byte == '[') {
        pending_ += c;
        state_ = State::Csi;
      } else if (byte == kEsc) {
        // pending_ stays one Esc and now stands for the second, so the state stays too.
        keys_ += pending_;  // the first began nothing
      } else {
        keys_ += pending_;
        keys_ += c;
        state_ = State::Ground;
      }
      return;
    case State::Csi:
      if (byte == kEsc) {
        keys_ += pending_;
        pending_.assign(1, c);
        state_ = State::Escape;
        return;
      }
      pending_ += c;
      // Tested before the length, so a sequence ending on its 33rd byte still counts.
      if (byte >= 0x40 && byte <= 0x7E) return endCsi();
      if (byte < 0x20 || byte > 0x3F || pending_.size() > kMaxCsiBytes) {
        keys_ += pending_;
        state_ = State::Ground;
      }
      return;
    case State::Dcs:
    case State::Osc:
      if (byte == kEsc) {
        state_ = State::StringEscape;
      } else if (byte == kBel && state_ == State::Osc) {
        // BEL ends an OSC only; in a DCS it is taken as content.
        endString();
      } else if (byte == kCan || byte == kSub) {
        state_ = State::Ground;
      } else if (string_.size() < kMaxStringBytes) {
        string_ += c;
      } else {
        // The string is still read to its end, so its tail doesn't spill into the keys;
        // endString() then ignores it.
        overflow_ = true;
      }
      return;
    case State::StringEscape:
      if (byte == '\\') return endString();
      // An Esc that ends nothing breaks the string off and begins anew.
      pending_.assign(1, static_cast<char>(kEsc));
      state_ = State::Escape;
      // Read again as the byte after a fresh Esc, so a '[' here opens a CSI.
      return step(byte);
  }
}

void AnswerReader::endCsi() {
  state_ = State::Ground;
  // The device attributes: ESC [ ? and parameters, then c.
  if (pending_.size() > 3 && pending_[2] == '?' && pending_.back() == 'c') {
    complete_ = true;
  } else {
    // A cursor key such as ESC [ A ends here and goes to the keys whole.
    keys_ += pending_;
  }
  pending_.clear();
}

void AnswerReader::endString() {
  state_ = State::Ground;
  if (overflow_) return;
  if (stringKind_ == State::Dcs) {
    // A reply that doesn't parse leaves an earlier style standing.
    if (const std::optional<int> style = styleReport(string_)) answers_.style = style;
  } else if (std::string colour = colourReport(string_); !colour.empty()) {
    answers_.colour = std::move(colour);
  }
}

}  // namespace keyclack
