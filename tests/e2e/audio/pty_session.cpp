/*
 * Phrases the terminal harness's screen as waits: the text wait builds on the condition wait,
 * which like pump hands a predicate to the screen's waitFor, while the exit wait adds the
 * program's exit code.
 */
#include "tests/e2e/audio/pty_session.h"

namespace keyclack::e2e {
namespace {

Launch launchOf(const std::string& program, const std::vector<std::string>& environment) {
  Launch launch;
  launch.program = program;
  launch.extraEnvironment = environment;
  return launch;
}

}  // namespace

PtySession::PtySession(const std::string& program, const std::vector<std::string>& environment)
    : screen_(launchOf(program, environment)) {}

std::string PtySession::screenText() const {
  std::string text;
  for (int number = 1; number <= kRows; ++number) text += row(number) + '\n';
  return text;
}

// The search runs over all rows joined by newlines, so a text that spans two rows must hold a '\n'
// where they meet. A text of blanks alone shrinks to nothing and is found at once.
bool PtySession::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  // Rows are read without their trailing blanks, so a prompt's own trailing space is too.
  std::string wanted = text;
  while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
  return waitForScreen(
      [&](PtySession& session) { return session.screenText().find(wanted) != std::string::npos; },
      timeout);
}

bool PtySession::waitForScreen(const std::function<bool(PtySession&)>& condition,
                               std::chrono::milliseconds timeout) {
  return screen_.waitFor([&](const PtyScreen&) { return condition(*this); }, timeout);
}

std::optional<int> PtySession::waitForExit(std::chrono::milliseconds timeout) {
  if (!screen_.waitForExit(timeout)) return std::nullopt;
  return screen_.exitCode();
}

void PtySession::pump(std::chrono::milliseconds timeout) {
  // The condition never holds, so no state of the screen ends the wait early.
  screen_.waitFor([](const PtyScreen&) { return false; }, timeout);
}

}  // namespace keyclack::e2e
