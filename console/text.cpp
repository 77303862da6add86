#include "console/text.h"

#include <algorithm>

#include "base/errors.h"

namespace keyclack {
namespace {

// The first n characters, or the last n; n at or above the length gives the whole text.
Text leftPart(const Text& text, int n) {
  if (n < 0) raiseRunTimeError(error::kIllegalFunctionCall, RaisingStep::LeftPartCount);
  return text.substr(0, static_cast<std::size_t>(n));
}

Text rightPart(const Text& text, int n) {
  if (n < 0) raiseRunTimeError(error::kIllegalFunctionCall, RaisingStep::RightPartCount);
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(n));
  return text.substr(text.size() - count);
}

}  // namespace

Text upperCase(const Text& text) {
  Text result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

int textLength(const Text& text) { return static_cast<int>(text.size()); }

Text joinText(const Text& first, const Text& second) {
  if (first.size() + second.size() > kMaxTextLength) {
    raiseRunTimeError(error::kIllegalFunctionCall, RaisingStep::JoinTooLong);
  }
  return first + second;
}

// Past the end there is no i-th character: the empty text, not the last one.
Text characterAt(const Text& text, int i) {
  if (i > textLength(text)) return Text();
  return rightPart(leftPart(text, i), 1);
}

}  // namespace keyclack
