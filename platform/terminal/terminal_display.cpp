#include "platform/terminal/terminal_display.h"

#include <algorithm>
#include <cstdio>

#include "platform/posix/write_all.h"

namespace keyclack {
namespace {

constexpr ScreenCell kBlank{' ', 0x07};
constexpr char kEsc = '\x1b';
constexpr std::uint8_t kNoticeAttribute = 0x70;  // the title look: black on light grey
// The two looks of a monochrome terminal, named by the attributes they stand for.
constexpr std::uint8_t kReverseLook = 0x70;
constexpr std::uint8_t kPlainLook = 0x07;

// Codes that show as a space.
bool blankCode(std::uint8_t code) { return code == ' ' || code == 0 || code == 255; }

std::size_t appendNumber(int value, char* out) {
  char digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

// ESC [ n final, with n left out when it is 1 (every terminal's default).
std::size_t csi(int count, char final, char* out) {
  std::size_t length = 0;
  out[length++] = kEsc;
  out[length++] = '[';
  if (count != 1) length += appendNumber(count, out + length);
  out[length++] = final;
  return length;
}

// A horizontal move on the current row: relative or absolute, whichever is shorter.
// Carriage return is avoided: output post-processing could turn it into a line feed.
std::size_t horizontalMove(int from, int to, char* out) {
  if (from == to) return 0;
  char relative[16];
  const std::size_t relativeLength =
      to > from ? csi(to - from, 'C', relative) : csi(from - to, 'D', relative);
  char absolute[16];
  const std::size_t absoluteLength = csi(to + 1, 'G', absolute);
  const bool useRelative = relativeLength <= absoluteLength;
  std::copy_n(useRelative ? relative : absolute, useRelative ? relativeLength : absoluteLength,
              out);
  return useRelative ? relativeLength : absoluteLength;
}

}  // namespace

TerminalDisplay::TerminalDisplay(TerminalSession& session, GlyphSet glyphs, ColourSupport colours)
    : session_(session), glyphs_(glyphs), colours_(colours) {
  for (auto& row : desired_) row.fill(kBlank);
}

void TerminalDisplay::writeCells(int row, int column, std::span<const ScreenCell> cells) {
  if (row < 1 || row > kScreenRows) return;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int c = column - 1 + static_cast<int>(i);
    if (c < 0) continue;
    if (c >= kScreenColumns) break;
    desired_[row - 1][c] = {cells[i].code, drawnAttribute(cells[i].attribute)};
  }
}

void TerminalDisplay::scrollUp(int firstRow, int lastRow, std::uint8_t fillAttribute) {
  firstRow = std::max(firstRow, 1);
  lastRow = std::min(lastRow, kScreenRows);
  if (firstRow > lastRow) return;
  for (int r = firstRow - 1; r < lastRow - 1; ++r) desired_[r] = desired_[r + 1];
  desired_[lastRow - 1].fill({' ', drawnAttribute(fillAttribute)});
}

void TerminalDisplay::blankRows(int firstRow, int lastRow, std::uint8_t attribute) {
  firstRow = std::max(firstRow, 1);
  lastRow = std::min(lastRow, kScreenRows);
  for (int r = firstRow - 1; r < lastRow; ++r) desired_[r].fill({' ', drawnAttribute(attribute)});
}

void TerminalDisplay::moveCursor(int row, int column) {
  wantedRow_ = std::clamp(row, 1, kScreenRows);
  wantedColumn_ = std::clamp(column, 1, kScreenColumns);
  cursorMoved_ = true;
}

void TerminalDisplay::setCursorLook(CursorLook look) { wantedLook_ = look; }

// Asking the terminal where its cursor is would mean waiting for an answer among the keys.
CursorState TerminalDisplay::startCursor() const { return {1, 1, CursorLook::Underline}; }

void TerminalDisplay::bell() {
  put("\a");
  flush();
}

void TerminalDisplay::present() {
  // Brought to the foreground since: the session asks for the whole grid. A change not yet
  // heard of is drawn first, through terminalResized(). While the terminal is another job's,
  // what is drawn goes nowhere.
  session_.reclaim();
  session_.deliverResize();
  if (!started_) startFrame();
  drawFrame();
}

void TerminalDisplay::terminalResized() {
  startFrame();
  drawFrame();
}

void TerminalDisplay::drawFrame() {
  placeNotice();
  const bool shown = wantedLook_ != CursorLook::Hidden;
  const bool drew = drawChangedCells();
  // Reports on standard output land at the terminal's cursor, so it must stand where the
  // screen says after every change, shown or not.
  if (drew || cursorMoved_ || (shown && visibility_ != Visibility::Shown)) {
    const TerminalSize size = size_;
    placeCursor(std::min(wantedRow_, size.rows) - 1, std::min(wantedColumn_, size.columns) - 1);
  }
  cursorMoved_ = false;
  showLook();
  flush();
}

void TerminalDisplay::startFrame() {
  size_ = session_.size();
  size_.rows = std::max(size_.rows, 1);
  size_.columns = std::max(size_.columns, 1);
  // The whole terminal, so that nothing stale stays around a grid smaller than the window.
  put("\x1b[0m\x1b[H\x1b[2J");
  // Plain is the reset pen of a monochrome terminal; a colour one still has to be told.
  rendition_ = colours_ == ColourSupport::Monochrome ? kPlainLook : -1;
  // After a stopped job the hand-back has shown the cursor in the terminal's own look.
  shape_ = Shape::Unknown;
  visibility_ = Visibility::Unknown;
  for (auto& row : sentKnown_) row.fill(false);
  cursorKnown_ = true;
  cursorRow_ = 0;
  cursorColumn_ = 0;
  started_ = true;
}

void TerminalDisplay::placeNotice() {
  const bool rowsMissing = size_.rows < kScreenRows - 1;
  bool bottomRowInUse = false;
  if (size_.rows == kScreenRows - 1) {
    for (const ScreenCell& cell : desired_[kScreenRows - 1])
      bottomRowInUse |= !blankCode(cell.code);
  }
  if (size_.columns >= kScreenColumns && !rowsMissing && !bottomRowInUse) {
    notice_.row = -1;
    return;
  }
  // At the bottom of the window (below the grid when there is room), unless the line being
  // typed stands there.
  const int bottom = std::min(size_.rows, kViewRows) - 1;
  notice_.row = wantedRow_ - 1 == bottom ? 0 : bottom;
  char text[kScreenColumns + 1];
  const int length =
      std::snprintf(text, sizeof text, "Keyclack needs an %dx%d window; this one is %dx%d",
                    kScreenColumns, kScreenRows, size_.columns, size_.rows);
  for (int c = 0; c < kScreenColumns; ++c) {
    const char glyph = c < length ? text[c] : ' ';
    notice_.cells[c] = {static_cast<std::uint8_t>(glyph), drawnAttribute(kNoticeAttribute)};
  }
}

const ScreenCell& TerminalDisplay::shownCell(int row, int column) const {
  return row == notice_.row ? notice_.cells[column] : desired_[row][column];
}

std::uint8_t TerminalDisplay::drawnAttribute(std::uint8_t attribute) const {
  if (colours_ == ColourSupport::PcColours) return attribute;
  return (attribute & 0x70) != 0 ? kReverseLook : kPlainLook;
}

bool TerminalDisplay::drawChangedCells() {
  bool drew = false;
  // A short run of unchanged cells is cheaper to write again than to move over.
  const int rows = std::min(notice_.row == kScreenRows ? kViewRows : kScreenRows, size_.rows);
  const int columns = std::min(kScreenColumns, size_.columns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const ScreenCell& want = shownCell(r, c);
      if (sentKnown_[r][c] && sent_[r][c] == want) continue;
      if (!cursorKnown_ || cursorRow_ != r || cursorColumn_ != c) {
        bool bridged = false;
        if (cursorKnown_ && cursorRow_ == r && cursorColumn_ < c) {
          char move[32];
          const std::size_t moveLength = moveSequence(r, c, move);
          std::size_t gapBytes = 0;
          bool sameLook = true;
          for (int g = cursorColumn_; g < c && sameLook; ++g) {
            sameLook = shownCell(r, g).attribute == rendition_;
            char utf8[4];
            gapBytes += glyphs_ == GlyphSet::Ascii
                            ? 1
                            : encodeUtf8(cp437ToUnicode(shownCell(r, g).code), utf8);
          }
          if (sameLook && gapBytes <= moveLength) {
            for (int g = cursorColumn_; g < c; ++g) putGlyph(shownCell(r, g).code);
            cursorColumn_ = c;
            bridged = true;
          }
        }
        if (!bridged) placeCursor(r, c);
      }
      setRendition(want.attribute);
      // Writing the terminal's last cell with autowrap on could scroll its whole buffer.
      const bool lastCell = r == size_.rows - 1 && c == size_.columns - 1;
      if (lastCell) put("\x1b[?7l");
      putGlyph(want.code);
      if (lastCell) put("\x1b[?7h");
      sent_[r][c] = want;
      sentKnown_[r][c] = true;
      drew = true;
      // In the last column the terminal may wrap now or later: its cursor is then unknown.
      if (c == size_.columns - 1) {
        cursorKnown_ = false;
      } else {
        cursorColumn_ = c + 1;
      }
    }
  }
  return drew;
}

std::size_t TerminalDisplay::moveSequence(int row, int column, char* out) const {
  // Absolute: ESC [ row ; column H, the parts that are 1 left out.
  std::size_t best = 0;
  out[best++] = kEsc;
  out[best++] = '[';
  if (row != 0 || column != 0) {
    if (row != 0) best += appendNumber(row + 1, out + best);
    if (column != 0) {
      out[best++] = ';';
      best += appendNumber(column + 1, out + best);
    }
  }
  out[best++] = 'H';
  if (!cursorKnown_) return best;

  char relative[32];
  std::size_t length = 0;
  if (row > cursorRow_) length += csi(row - cursorRow_, 'B', relative);
  if (row < cursorRow_) length += csi(cursorRow_ - row, 'A', relative);
  length += horizontalMove(cursorColumn_, column, relative + length);
  if (length < best) {
    std::copy_n(relative, length, out);
    best = length;
  }
  return best;
}

void TerminalDisplay::placeCursor(int row, int column) {
  if (cursorKnown_ && cursorRow_ == row && cursorColumn_ == column) return;
  char move[32];
  put({move, moveSequence(row, column, move)});
  cursorKnown_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalDisplay::setRendition(std::uint8_t attribute) {
  if (rendition_ == attribute) return;
  if (colours_ == ColourSupport::Monochrome) {
    // SGR 0 and 7 alone, from plain (the frame starts plain): the oldest terminals know no
    // 27 to end reverse video.
    put(attribute == kReverseLook ? "\x1b[7m" : "\x1b[0m");
    rendition_ = attribute;
    return;
  }
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const bool blink = (attribute & 0x80) != 0;
  const int foregroundCode = foreground < 8 ? 30 + foreground : 90 + foreground - 8;
  put("\x1b[");
  if (rendition_ < 0) {
    put("0;");
    putNumber(foregroundCode);
    put(";");
    putNumber(40 + background);
    if (blink) put(";5");
  } else {
    bool first = true;
    auto separate = [&] {
      if (!first) put(";");
      first = false;
    };
    if ((rendition_ & 0x0F) != foreground) {
      separate();
      putNumber(foregroundCode);
    }
    if (((rendition_ >> 4) & 0x07) != background) {
      separate();
      putNumber(40 + background);
    }
    if (((rendition_ & 0x80) != 0) != blink) {
      separate();
      put(blink ? "5" : "25");
    }
  }
  put("m");
  rendition_ = attribute;
}

void TerminalDisplay::putGlyph(std::uint8_t code) {
  if (glyphs_ == GlyphSet::Ascii) {
    const char glyph = cp437ToAscii(code);
    put({&glyph, 1});
    return;
  }
  char utf8[4];
  put({utf8, encodeUtf8(cp437ToUnicode(code), utf8)});
}

void TerminalDisplay::showLook() {
  if (wantedLook_ == CursorLook::Hidden) {
    if (visibility_ != Visibility::Hidden) put(TerminalSession::kHideCursor);
    visibility_ = Visibility::Hidden;
    return;
  }
  const Shape shape = wantedLook_ == CursorLook::HalfBlock ? Shape::Block : Shape::Underline;
  if (shape_ != shape) put(TerminalSession::cursorShapeSequence(session_.kind(), wantedLook_));
  shape_ = shape;
  if (visibility_ != Visibility::Shown) put(TerminalSession::kShowCursor);
  visibility_ = Visibility::Shown;
}

void TerminalDisplay::putNumber(int value) {
  char digits[12];
  put({digits, appendNumber(value, digits)});
}

void TerminalDisplay::put(std::string_view bytes) {
  if (buffered_ + bytes.size() > buffer_.size()) flush();
  std::copy(bytes.begin(), bytes.end(), buffer_.begin() + buffered_);
  buffered_ += bytes.size();
}

void TerminalDisplay::flush() {
  const std::size_t length = buffered_;
  buffered_ = 0;
  // EIO, EPIPE: the terminal is gone.
  if (!writeAll(session_.drawFd(), buffer_.data(), length)) session_.terminalLost();
}

}  // namespace keyclack
