// Prints figures of the real binary in a pseudo-terminal: the time from its start (the fork
// that execs it) to the first complete menu waiting for an answer, as the terminal shows it,
// answered as libvterm answers and as xterm does; and the bytes sent to the terminal for each
// key echoed while a line is typed.
//
// Usage: [PULSE_SERVER=...] startup_and_echo [path-to-keyclack] [runs]
// With PULSE_SERVER set the trainer is given that sound server, as on a desktop; without it
// it plays silently by choice (KEYCLACK_AUDIO=none), as the terminal tests do.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/terminal/pty_screen.h"

namespace {

using keyclack::e2e::Launch;
using keyclack::e2e::PtyScreen;
using std::chrono::milliseconds;

bool menuComplete(const PtyScreen& screen) {
  auto where = screen.cursor();
  return screen.row(1) == std::string(24, ' ') + "Keyclack By: QOVRIN" &&
         screen.row(8) == " (E)xit" && screen.row(10) == "Select One:" && where.visible &&
         where.row == 10 && where.column == 13;
}

// What xterm 379 answers the trainer's questions, as recorded: the style, the colour and the
// device attributes; then, to the checks, the grey, and after the reset its own colour again.
const std::string kXtermFirstAnswers =
    "\x1bP1$r2 q\x1b\\\x1b]12;rgb:0000/0000/0000\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
const std::string kXtermGreyAnswers =
    "\x1b]12;rgb:aaaa/aaaa/aaaa\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
const std::string kXtermResetAnswers =
    "\x1b]12;rgb:0000/0000/0000\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  Launch launch;
  launch.program = argc > 1 ? argv[1] : KEYCLACK_BINARY;
  int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  if (runs < 1) runs = 1;
  const char* server = std::getenv("PULSE_SERVER");
  if (server != nullptr) {
    launch.extraEnvironment = {std::string("PULSE_SERVER=") + server, "KEYCLACK_AUDIO="};
  }

  // The emulator's own answers, then xterm 379's, whose device attributes are 35 bytes long
  // and whose colour is checked in a second round.
  Launch asXterm = launch;
  asXterm.answersInstead = {kXtermFirstAnswers, kXtermGreyAnswers, kXtermResetAnswers};
  const struct {
    const char* terminal;
    const Launch& launch;
  } terminals[] = {{"libvterm's answers", launch}, {"xterm 379's answers", asXterm}};
  for (const auto& terminal : terminals) {
    std::vector<double> startupMs;
    for (int run = 0; run < runs; ++run) {
      PtyScreen screen(terminal.launch);
      if (!screen.waitFor(menuComplete, milliseconds(5000))) {
        std::fprintf(stderr, "run %d: no complete menu within 5 s:\n%s", run,
                     screen.dump().c_str());
        return 1;
      }
      auto end = std::chrono::steady_clock::now();
      startupMs.push_back(
          std::chrono::duration<double, std::milli>(end - screen.startedAt()).count());
    }
    std::printf(
        "exec to the first complete menu on a pty with %s over %d runs, %s: median %.2f ms, "
        "min %.2f ms, 90th percentile %.2f ms, max %.2f ms (aim: median below 4.8 ms; the "
        "answers' limit is 100 ms)\n",
        terminal.terminal, runs, server != nullptr ? "sound server given" : "no sound server",
        percentile(startupMs, 0.5), percentile(startupMs, 0.0), percentile(startupMs, 0.9),
        percentile(startupMs, 1.0));
  }

  // One key at a time, each echoed before the next is sent, as a slow typist would: the
  // worst case, since no keys are gathered into one rewrite.
  PtyScreen screen(launch);
  if (!screen.waitFor(menuComplete, milliseconds(5000))) {
    std::fprintf(stderr, "no complete menu:\n%s", screen.dump().c_str());
    return 1;
  }
  const std::string typed = "the quick brown fox jumps over the lazy dog 0123456789";
  std::size_t before = screen.bytesWritten();
  std::vector<std::size_t> perKey;
  std::string sample;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    std::size_t start = screen.bytesWritten();
    screen.send(std::string(1, typed[i]));
    int column = 13 + static_cast<int>(i) + 1;
    // Caps Lock is on while the trainer runs: plain letters arrive as capitals.
    std::string shown(1, static_cast<char>(std::toupper(static_cast<unsigned char>(typed[i]))));
    bool echoed = screen.waitFor(
        [&](const PtyScreen& s) {
          auto where = s.cursor();
          return where.visible && where.row == 10 && where.column == column &&
                 s.text(10, column - 1, 1) == shown;
        },
        milliseconds(2000));
    if (!echoed) {
      std::fprintf(stderr, "key %zu not echoed:\n%s", i, screen.dump().c_str());
      return 1;
    }
    perKey.push_back(screen.bytesWritten() - start);
    if (i == 1) sample = screen.output().substr(start);
  }
  // Anything still on its way for the last key belongs to the figure too.
  screen.waitFor([](const PtyScreen&) { return false; }, milliseconds(50));
  double total = static_cast<double>(screen.bytesWritten() - before);
  std::vector<double> asDouble(perKey.begin(), perKey.end());
  std::printf(
      "bytes to the terminal per echoed key over %zu keys: mean %.1f, median %.0f, "
      "max %.0f (aim: 16 or fewer)\n",
      typed.size(), total / static_cast<double>(typed.size()), percentile(asDouble, 0.5),
      percentile(asDouble, 1.0));
  std::string shown;
  for (char c : sample) {
    if (c == '\x1b') {
      shown += "ESC";
    } else if (static_cast<unsigned char>(c) < 32) {
      shown += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      shown += c;
    }
  }
  std::printf("bytes for the second key: %s\n", shown.c_str());
  return 0;
}
