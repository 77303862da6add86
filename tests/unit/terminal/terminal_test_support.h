// A terminal emulator to read the display's bytes back, and pipes to carry them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <string>
#include <string_view>
#include <vector>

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
  bool reversed(int row, int column) const { return cell(row, column).attrs.reverse != 0; }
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

// A pseudo-terminal: the program side (slave) is what a session takes over; the test types
// into and reads from the terminal side (master).
struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  explicit PseudoTerminal(int rows = 25, int columns = 80) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) master = slave = -1;
  }
  ~PseudoTerminal() {
    closeMaster();
    if (slave >= 0) ::close(slave);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  bool type(std::string_view bytes) const {
    return ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Until the typed bytes have reached the reading side.
  void waitUntilReadable() const {
    pollfd wait{slave, POLLIN, 0};
    ::poll(&wait, 1, 1000);
  }
  // The window's new size, as the terminal tells the kernel; the program learns of it by
  // SIGWINCH.
  void resize(int rows, int columns) const {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master, TIOCSWINSZ, &size);
  }
  // Everything the program side wrote so far: a marker written behind it shows where it ends,
  // so no quiet period has to be guessed.
  std::string drainWritten() const {
    static constexpr std::string_view kMarker = "\x1b_end-of-output\x1b\\";
    if (::write(slave, kMarker.data(), kMarker.size()) != static_cast<ssize_t>(kMarker.size())) {
      return {};
    }
    std::string bytes;
    char chunk[4096];
    pollfd wait{master, POLLIN, 0};
    while (bytes.size() < kMarker.size() ||
           bytes.compare(bytes.size() - kMarker.size(), kMarker.size(), kMarker) != 0) {
      if (::poll(&wait, 1, 5000) <= 0) return bytes;
      const ssize_t count = ::read(master, chunk, sizeof chunk);
      if (count <= 0) return bytes;
      bytes.append(chunk, static_cast<std::size_t>(count));
    }
    bytes.resize(bytes.size() - kMarker.size());
    return bytes;
  }
};

// The parameters of every SGR (ESC [ ... m) in `bytes`, in order: "0;30;47", "" for ESC [ m.
inline std::vector<std::string> sgrParameters(std::string_view bytes) {
  std::vector<std::string> found;
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';'))
      ++end;
    if (end < bytes.size() && bytes[end] == 'm')
      found.emplace_back(bytes.substr(at + 2, end - at - 2));
  }
  return found;
}

// Whether SGR parameters choose a colour: 30-49 (38 and 48 with their forms) or 90-107.
inline bool choosesColour(std::string_view parameters) {
  std::size_t at = 0;
  while (at <= parameters.size()) {
    std::size_t end = parameters.find(';', at);
    if (end == std::string_view::npos) end = parameters.size();
    int value = 0;
    for (std::size_t i = at; i < end; ++i) value = value * 10 + (parameters[i] - '0');
    if ((value >= 30 && value <= 49) || (value >= 90 && value <= 107)) return true;
    at = end + 1;
  }
  return false;
}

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
