// Bytes written to the terminal per typed key: the real text screen and line editor drawing
// through the terminal display into a pipe, keys from a script.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/line_input.h"
#include "console/text_screen.h"
#include "platform/terminal/terminal_display.h"
#include "tests/fakes/fake_beep_gate.h"
#include "tests/fakes/scripted_keys.h"

namespace keyclack {
namespace {

struct Sink {
  int read = -1, write = -1;
  Sink() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read = ends[0];
    write = ends[1];
    ::fcntl(write, F_SETPIPE_SZ, 1 << 20);
    ::fcntl(read, F_SETFL, O_NONBLOCK);
  }
  ~Sink() {
    ::close(read);
    ::close(write);
  }
  std::size_t drain() const {
    char chunk[65536];
    std::size_t total = 0;
    ssize_t count;
    while ((count = ::read(read, chunk, sizeof chunk)) > 0) total += count;
    return total;
  }
};

// Bytes for one readLine of `typed`, each key typed alone or all typed ahead.
std::size_t bytesForLine(const std::string& typed, bool typedAhead, GlyphSet glyphs) {
  Sink sink;
  TerminalSession session(sink.write, false, TerminalProfile{});
  TerminalDisplay display(session, glyphs);
  testing::FakeBeepGate beep;
  TextScreen screen(display, beep);
  screen.clearScreen();
  screen.placeCursor(12, 1);
  sink.drain();  // the first frame is not part of typing

  testing::ScriptedKeys keys;
  for (char c : typed) {
    keys.type(std::string(1, c));
    if (!typedAhead) keys.pause();
  }
  keys.enter();
  LineInput input(screen, keys);
  input.readLine("Enter Character(s): ");
  return sink.drain();
}

std::size_t bytesForOneCellAndMove() {
  Sink sink;
  TerminalSession session(sink.write, false, TerminalProfile{});
  TerminalDisplay display(session, GlyphSet::Unicode);
  display.present();
  sink.drain();
  const ScreenCell cell{'A', 0x07};
  display.writeCells(12, 30, {&cell, 1});
  display.moveCursor(12, 31);
  display.present();
  return sink.drain();
}

}  // namespace
}  // namespace keyclack

int main() {
  using namespace keyclack;
  const std::string line = "CQ CQ DE QOVRIN 73 THE QUICK BROWN FOX";
  const std::size_t baseline = bytesForLine("", false, GlyphSet::Unicode);
  for (bool ahead : {false, true}) {
    for (GlyphSet glyphs : {GlyphSet::Unicode, GlyphSet::Ascii}) {
      const std::size_t total = bytesForLine(line, ahead, glyphs);
      std::printf(
          "typing %zu keys %s, %s: %zu bytes, %.1f bytes per key (prompt and Enter "
          "alone: %zu)\n",
          line.size(), ahead ? "typed ahead" : "one at a time",
          glyphs == GlyphSet::Unicode ? "UTF-8" : "ASCII", total,
          double(total - baseline) / double(line.size()), baseline);
    }
  }
  std::printf("one cell changed and the cursor moved: %zu bytes\n", bytesForOneCellAndMove());
  return 0;
}
