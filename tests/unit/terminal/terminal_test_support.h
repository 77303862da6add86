// A terminal emulator to read the display's bytes back, and pipes to carry them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vterm.h>

#include <string>
#include <string_view>

namespace keyclack::testing_support {

// What a terminal of the given size shows after it has been sent some bytes.
class Emulator {
 public:
  Emulator(int rows, int columns) : vterm_(vterm_new(rows, columns)) {
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    callbacks_.settermprop = &Emulator::onProperty;
    callbacks_.sb_pushline = &Emulator::onScrollback;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vterm_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vterm_, bytes.data(), bytes.size()); }
  void resize(int rows, int columns) { vterm_set_size(vterm_, rows, columns); }

  // 0-based position.
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, {row, column}, &cell);
    return cell;
  }
  char32_t glyph(int row, int column) const {
    const VTermScreenCell c = cell(row, column);
    return c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  }
  std::u32string rowText(int row, int from, int count) const {
    std::u32string text;
    for (int c = from; c < from + count; ++c) text += glyph(row, c);
    return text;
  }
  // Palette index, or -1 for the terminal's default colour.
  int foreground(int row, int column) const {
    const VTermScreenCell c = cell(row, column);
    return VTERM_COLOR_IS_INDEXED(&c.fg) ? c.fg.indexed.idx : -1;
  }
  int background(int row, int column) const {
    const VTermScreenCell c = cell(row, column);
    return VTERM_COLOR_IS_INDEXED(&c.bg) ? c.bg.indexed.idx : -1;
  }
  bool blinks(int row, int column) const { return cell(row, column).attrs.blink != 0; }
  VTermPos cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position;
  }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }
  bool altScreen() const { return altScreen_; }
  int linesScrolledOff() const { return scrolledOff_; }

 private:
  static int onProperty(VTermProp property, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (property == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean;
    if (property == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = value->number;
    if (property == VTERM_PROP_ALTSCREEN) self->altScreen_ = value->boolean;
    return 1;
  }
  static int onScrollback(int, const VTermScreenCell*, void* user) {
    ++static_cast<Emulator*>(user)->scrolledOff_;
    return 1;
  }

  VTerm* vterm_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursorVisible_ = true;
  int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool altScreen_ = false;
  int scrolledOff_ = 0;
};

// A pipe large enough to hold several whole frames, so a test can draw and then read.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read = ends[0];
      write = ends[1];
      ::fcntl(write, F_SETPIPE_SZ, 1 << 20);
      ::fcntl(read, F_SETFL, O_NONBLOCK);
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  std::string drain() const {
    std::string bytes;
    char chunk[4096];
    ssize_t count;
    while ((count = ::read(read, chunk, sizeof chunk)) > 0) bytes.append(chunk, count);
    return bytes;
  }
};

// Reads what a descriptor has until it stays quiet for `quietMs`.
inline std::string readUntilQuiet(int fd, int quietMs = 100) {
  std::string bytes;
  char chunk[4096];
  pollfd wait{fd, POLLIN, 0};
  while (::poll(&wait, 1, quietMs) > 0 && (wait.revents & POLLIN)) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count <= 0) break;
    bytes.append(chunk, count);
  }
  return bytes;
}

}  // namespace keyclack::testing_support
