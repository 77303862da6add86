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

// Serves one folder on 127.0.0.1 at a port of its own; stops when destroyed.
class StaticServer {
 public:
  explicit StaticServer(const std::filesystem::path& folder);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  ChildProcess server_;
  int port_ = 0;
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
  std::string exitText;
  std::string standardOutput;
  std::string sound;  // what the page says of its sound
  bool restartFocused = false;
  std::vector<std::string> problems;  // script errors on the page

  const std::string& row(int number) const { return rows[static_cast<std::size_t>(number - 1)]; }
  std::string text() const;  // every row, one a line
  bool contains(const std::string& text) const;
};

// One browser with one page; the destructor closes it and leaves no process behind.
class PageSession {
 public:
  enum class Audio { Browsers, None };
  // `environment`: the whole environment of the browser (a sound server's client one, say).
  // Audio::None opens the page as a browser without Web Audio would.
  PageSession(const std::string& url, const std::vector<std::string>& environment,
              Audio audio = Audio::Browsers);
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // Each returns the CLOCK_MONOTONIC time just before the browser got the input.
  // `keys`: a key name as puppeteer knows it, modifiers joined with "+" ("Control+ArrowLeft").
  std::int64_t press(const std::string& keys);
  std::int64_t type(const std::string& text);
  std::int64_t click(const std::string& selector);
  std::int64_t openedNs() const { return openedNs_; }
  // From now on the page is told that its reader prefers reduced motion.
  void reduceMotion() { command("reduce-motion"); }

  PageScreen screen();
  std::string rowHtml(int row);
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
