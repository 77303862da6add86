// The web page end to end: the built site served by a plain static server (Python's
// http.server, no special headers), opened in headless chromium by a puppeteer driver that
// types real key events, and read back as the text of its rows.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/audio/child_process.h"

namespace keyclack::e2e {

// Serves one folder on 127.0.0.1 at a port of its own, at the root or under `subPath`
// ("some/dir"); stops when destroyed.
class StaticServer {
 public:
  explicit StaticServer(const std::filesystem::path& folder, const std::string& subPath = "");
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  // The folder's address.
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" +
           (subPath_.empty() ? "" : subPath_ + "/");
  }

 private:
  ChildProcess server_;
  int port_ = 0;
  std::string subPath_;
  std::filesystem::path root_;  // the served folder that holds the sub-path, if any
};

// The page as a reader sees it.
struct PageScreen {
  std::array<std::string, 25> rows;  // trailing blanks dropped
  int cursorRow = 0;
  int cursorColumn = 0;
  std::string cursorLook;  // "hidden", "underline" or "half"
  // The cell the cursor is drawn over on the page; 0 while it is hidden.
  int drawnCursorRow = 0;
  int drawnCursorColumn = 0;
  bool ended = false;  // the page says the program has ended
  std::string ending;  // how, in words
  std::string exitText;
  std::string standardOutput;
  std::string sound;        // what the page says of its sound
  std::string soundDetail;  // and its figures, where it gives them
  std::string loading;      // the line shown in the screen's place, while there is one
  std::string said;         // what the live region holds now, one line a line
  std::string focus;        // "field" (the trainer's), another element's id or text, or ""
  std::string fieldValue;   // the trainer's field and its caret
  int fieldCaret = -1;
  // The document's scroll width and client width, the screen's width, all in CSS px, and
  // the screen's font size in px.
  int documentWidth = 0;
  int viewportWidth = 0;
  int screenWidth = 0;
  double screenFontPx = 0;
  std::vector<std::string> problems;  // script errors, console errors and failed fetches

  const std::string& row(int number) const { return rows[static_cast<std::size_t>(number - 1)]; }
  std::string text() const;  // every row, one a line
  bool contains(const std::string& text) const;
};

// What a screen reader is given.
struct AccessibleState {
  std::string focusedRole;  // as the browser's accessibility tree names roles: "textbox"
  std::string focusedName;
  std::vector<std::string> liveTexts;  // each live region's text, its lines joined by "\n"
};

enum class Browser { Chromium, Firefox };

struct PageOptions {
  Browser browser = Browser::Chromium;
  // Features the browser is to lack (driver names: WebAssembly, AudioWorklet, AudioContext),
  // joined by commas; none when empty.
  std::string without;
};

// One browser with one page; the destructor closes it and leaves no process behind.
// Firefox takes every call but those that need the DevTools protocol of Chromium:
// insertText, compose, paste, accessibility and setFontSize.
class PageSession {
 public:
  // `environment`: the whole environment of the browser (a sound server's client one, say).
  PageSession(const std::string& url, const std::vector<std::string>& environment,
              const PageOptions& options = {});
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // Each returns the CLOCK_MONOTONIC time just before the browser got the input.
  // `keys`: a key name as puppeteer knows it, modifiers joined with "+" ("Control+ArrowLeft").
  std::int64_t press(const std::string& keys);
  std::int64_t type(const std::string& text);
  std::int64_t click(const std::string& selector);
  std::int64_t tap(const std::string& selector);
  // Text with no key event: one character as an on-screen keyboard sends it; text inserted
  // by the browser's input layer; an input method's composition, committed; the browser's
  // own paste of `text` from the clipboard.
  std::int64_t sendCharacter(const std::string& character);
  std::int64_t insertText(const std::string& text);
  std::int64_t compose(const std::string& text);
  std::int64_t paste(const std::string& text);  // "\n" in `text` stands for a line end
  std::int64_t openedNs() const { return openedNs_; }

  void open(const std::string& url);
  void reload();
  // A viewport of CSS px, `pixelRatio` device px a CSS px (as a zoom of that much gives);
  // `touch` makes it a phone's, with touch and three device px a CSS px unless told.
  void setViewport(int width, int height, bool touch = false, double pixelRatio = 1);
  // The browser's own setting of the default font size.
  void setFontSize(int px);
  // A media feature as the reader's settings give it ("prefers-reduced-motion", "reduce").
  void emulateMedia(const std::string& name, const std::string& value);
  // Waits until the page's files are kept for offline use and the page is in their keeping.
  void waitUntilOfflineReady();

  PageScreen screen();
  std::string rowHtml(int row);
  // A JavaScript expression's value in the page (awaited where it is a promise), as JSON.
  std::string evaluate(const std::string& expression);
  // The text of the first element `selector` finds.
  std::string text(const std::string& selector);
  // A CSS property's computed value for the first element `selector` finds.
  std::string style(const std::string& selector, const std::string& property);
  AccessibleState accessibility();
  // Polls the page until `condition` holds; false at the timeout.
  bool waitForScreen(const std::function<bool(const PageScreen&)>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool waitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The browser's own process; its renderers and audio service run below it.
  pid_t browserPid() const { return browserPid_; }

 private:
  // Sends one command; the lines of its answer before "ok", and the time "ok" carried.
  std::vector<std::string> command(const std::string& line, std::int64_t* startedNs = nullptr);
  std::int64_t timed(const std::string& line);
  std::string answerOf(const std::string& line, const std::string& word);
  std::string readLine(std::chrono::steady_clock::time_point deadline);

  std::filesystem::path profile_;
  ChildProcess driver_;
  int toDriver_ = -1;
  int fromDriver_ = -1;
  std::string buffered_;
  pid_t browserPid_ = -1;
  std::int64_t openedNs_ = 0;
};

// A process and every descendant it has now.
std::vector<pid_t> processTree(pid_t root);

}  // namespace keyclack::e2e
