/*
 * Passes standard output on to the page's display while keeping a transcript, and turns that
 * transcript into UTF-8 text, from which the way the program ended can be read.
 */
#include "platform/web/page_services.h"

#include "base/message_catalogue.h"
#include "platform/common/pc_glyphs.h"

namespace keyclack {
namespace {
// The reports are short; room for them is taken at start.
constexpr std::size_t kTranscriptBytes = 1024;
}  // namespace

ProgramEnding endingOf(std::string_view standardOutput) {
  // An error report opens with a line end, so leading line feeds are skipped; text with nothing
  // else in it counts as a normal exit.
  const auto start = standardOutput.find_first_not_of('\n');
  if (start == std::string_view::npos) return {};
  const std::string_view report = standardOutput.substr(start);
  if (report.starts_with(messageText(error::kBreak))) return {ProgramEnding::Kind::Break, {}};
  std::string message(report.substr(0, report.find('\n')));
  std::string where(messageText(error::kLocationIn));
  where += messageText(error::kLocationModule);
  // Where the location is not found, find gives npos and the whole line is the message.
  return {ProgramEnding::Kind::Error, message.substr(0, message.find(where))};
}

PageServices::PageServices(PageDisplay& display, PageSleeper& sleeper)
    : display_(display), sleeper_(sleeper) {
  transcript_.reserve(kTranscriptBytes);
}

bool PageServices::writeOutputByte(std::uint8_t byte) {
  display_.consoleByte(byte);
  transcript_ += static_cast<char>(byte);
  return true;
}

std::string PageServices::transcriptText() const {
  std::string text;
  for (const char c : transcript_) {
    const auto code = static_cast<std::uint8_t>(c);
    // A CR LF pair becomes one line feed.
    if (code == '\r') continue;
    if (code == '\n') {
      text += '\n';
      continue;
    }
    char utf8[4];
    text.append(utf8, encodeUtf8(cp437ToUnicode(code), utf8));
  }
  return text;
}

}  // namespace keyclack
