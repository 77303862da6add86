#include "console/line_input.h"

#include <algorithm>
#include <optional>

#include "base/errors.h"
#include "base/message_catalogue.h"
#include "console/line_editor.h"

namespace keyclack {
namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// One text item from `at`, leaving `at` after it and the blanks that follow it.
Text readTextItem(const Text& line, std::size_t& at) {
  while (at < line.size() && isBlank(line[at])) ++at;
  Text item;
  if (at < line.size() && line[at] == kQuote) {
    const std::size_t start = at + 1;
    const std::size_t close = std::min(line.find(kQuote, start), line.size());
    item = line.substr(start, close - start);
    at = std::min(close + 1, line.size());
  } else {
    const std::size_t start = at;
    at = std::min(line.find(kComma, start), line.size());
    item = line.substr(start, at - start);
    item.erase(item.find_last_not_of(' ') + 1);
  }
  while (at < line.size() && isBlank(line[at])) ++at;
  return item;
}

}  // namespace

LineInput::LineInput(TextScreen& screen, KeySource& keys, std::size_t stringSpaceBytes)
    : screen_(screen), keys_(keys), stringSpaceBytes_(stringSpaceBytes) {}

Text LineInput::readLine(const Text& prompt, const InputRequest& request) {
  constexpr int kItemCount = 1;
  for (;;) {
    screen_.writeText(prompt);
    if (!request.showPromptUnchanged) screen_.writeText("? ");

    const Text line = LineEditor(screen_, keys_).editLine();
    if (!request.keepCursorAfterEnter) screen_.endLine();

    // The conversion trap: a run-time error while the items are made is shown and the
    // line asked for again, instead of stopping the program.
    std::optional<ErrorCode> trapped;
    bool wellFormed = false;
    Text answer;
    try {
      answer = convertItems(line, kItemCount, wellFormed);
    } catch (const ProgramStop& stop) {
      if (stop.kind() != StopKind::RunTimeError) throw;
      trapped = stop.code();
    }
    if (wellFormed && !trapped) return answer;

    if (trapped) {
      screen_.endLine();
      screen_.printText(Text(messageText(*trapped)));
    }
    screen_.endLine();
    screen_.printText(Text(messageText(error::kRedoFromStart)));
    screen_.endLine();
  }
}

// The first item is the answer; wellFormed is false when the line does not match.
Text LineInput::convertItems(const Text& line, int itemCount, bool& wellFormed) {
  wellFormed = false;
  std::size_t at = 0;
  std::size_t spaceUsed = 0;
  Text answer;
  for (int item = 0; item < itemCount; ++item) {
    Text text = readTextItem(line, at);
    const bool last = item + 1 == itemCount;
    if (last ? at != line.size() : (at == line.size() || line[at] != kComma)) return Text();
    if (!last) ++at;
    spaceUsed += text.size();
    if (spaceUsed > stringSpaceBytes_)
      raiseRunTimeError(error::kOutOfStringSpace, RaisingStep::AnswerOutOfSpace);
    if (item == 0) answer = std::move(text);
  }
  wellFormed = true;
  return answer;
}

}  // namespace keyclack
