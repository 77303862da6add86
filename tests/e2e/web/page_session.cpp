/*
 * Runs two helper processes for browser tests: a web server for a built page, and a page driver
 * that is sent one-line requests and answers in lines over a pair of pipes. A request ends with a
 * line starting with ok or error, and what comes before it is the answer's data. Input methods
 * return the number on the ok line, while the reading methods turn the data lines into structs or
 * strings. Waiting is polling: the screen is fetched again until a condition holds. Requests share
 * one pipe and one buffer, so each must be finished before the next is sent.
 */
#include "tests/e2e/web/page_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

// Covers a request's whole answer, not each line of it.
constexpr auto kCommandTimeout = 30s;

struct Pipe {
  int read = -1;
  int write = -1;
};

// O_CLOEXEC keeps these descriptors from leaking into programs started later; a stray copy of a
// write end would stop the reader from ever seeing end of file.
Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

// Turns backslash and n into a line end, and a backslash before another character into that
// character. Pairs are taken from the left, so two backslashes and an n give one backslash and an
// n, not a line end. A lone backslash at the end is kept.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The word after `prefix ` at the start of a line, and the rest.
bool startsWith(const std::string& line, const std::string& word, std::string& rest) {
  // The space is part of the match, so the word sound does not match a sound-detail line.
  if (line.rfind(word + " ", 0) == 0) {
    rest = line.substr(word.size() + 1);
    return true;
  }
  // A word with nothing after it still matches, with an empty rest. On no match, rest is left as
  // it was.
  if (line == word) {
    rest.clear();
    return true;
  }
  return false;
}

}  // namespace

StaticServer::StaticServer(const std::filesystem::path& folder, const std::string& subPath)
    : subPath_(subPath) {
  if (!std::filesystem::exists(folder / "index.html")) {
    throw std::runtime_error("no page at " + folder.string() + ": build it with build-web.sh");
  }
  std::filesystem::path served = folder;
  // To serve under a sub-path, a fresh temporary folder becomes the server's root and holds a link
  // to the real folder.
  if (!subPath.empty()) {
    std::string root = (std::filesystem::temp_directory_path() / "keyclack-site-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = root;
    const std::filesystem::path link = root_ / subPath;
    // For some/dir this makes some, and the link itself becomes dir.
    std::filesystem::create_directories(link.parent_path());
    // A relative link target would be resolved from the link's own folder, hence the absolute
    // path.
    std::filesystem::create_directory_symlink(std::filesystem::absolute(folder), link);
    served = root_;
  }
  const Pipe output = makePipe();
  SpawnOptions options;
  // Port 0 lets the system pick a free port, which is then read from the server's first line.
  // Without -u Python would hold that line in its buffer, as its output is a pipe.
  options.argv = {"/usr/bin/python3", "-u",        "-m",          "http.server",  "0",
                  "--bind",           "127.0.0.1", "--directory", served.string()};
  options.environment = environmentWith({});
  options.stdoutFd = output.write;
  server_ = ChildProcess(options);
  // With this copy closed, the read below sees end of file if the server exits early, instead of
  // waiting out the poll.
  close(output.write);
  // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
  std::string line;
  // The line may come in pieces, so reading goes on to the line end; the ten seconds apply to each
  // wait, not to the sum.
  pollfd wait{output.read, POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 10'000) > 0) {
    char chunk[256];
    const ssize_t n = read(output.read, chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  close(output.read);
  const auto at = line.find(" port ");
  // Skips the six characters of " port "; atoi stops at the space after the digits, so the line
  // above gives 40123.
  if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
  if (port_ <= 0) throw std::runtime_error("the static server did not start: " + line);
}

// The server is stopped before its root goes. remove_all deletes the link without following it, so
// the build it points to stays; with no sub-path root_ is empty and nothing is deleted.
StaticServer::~StaticServer() {
  server_.terminate();
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

std::string PageScreen::text() const {
  std::string all;
  for (const auto& row : rows) all += row + "\n";
  return all;
}

// Searches row by row, so text that runs over from one row to the next is not found.
bool PageScreen::contains(const std::string& text) const {
  for (const auto& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

PageSession::PageSession(const std::string& url, const std::vector<std::string>& environment,
                         const PageOptions& options) {
  // mkdtemp replaces the six X's in place, giving each session a browser profile of its own.
  std::string folder =
      (std::filesystem::temp_directory_path() / "keyclack-browser-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  profile_ = folder;
  const Pipe commands = makePipe();
  const Pipe answers = makePipe();
  SpawnOptions spawn;
  const bool firefox = options.browser == Browser::Firefox;
  spawn.argv = {KEYCLACK_NODE, KEYCLACK_PAGE_DRIVER, firefox ? "firefox" : "chromium",
                firefox ? KEYCLACK_FIREFOX : KEYCLACK_CHROMIUM, profile_.string()};
  spawn.environment = environment;
  spawn.stdinFd = commands.read;
  spawn.stdoutFd = answers.write;
  spawn.stderrFd = STDERR_FILENO;
  driver_ = ChildProcess(spawn);
  // The child's ends are closed here so that a driver that exits shows up as end of file in
  // readLine.
  close(commands.read);
  close(answers.write);
  toDriver_ = commands.write;
  fromDriver_ = answers.read;
  // The destructor needs this id to kill the browser if it outlives the driver.
  for (const auto& line : command("pid")) {
    std::string rest;
    if (startsWith(line, "pid", rest)) browserPid_ = static_cast<pid_t>(std::stoi(rest));
  }
  // With a part to leave out, the request becomes, for example, "open-without WebAssembly " and
  // the address.
  command((options.without.empty() ? "open " : "open-without " + options.without + " ") + url,
          &openedNs_);
}

PageSession::~PageSession() {
  // A driver already gone cannot be asked; what is left of it is killed below.
  const std::string quit = "quit\n";
  const bool asked =
      write(toDriver_, quit.data(), quit.size()) == static_cast<ssize_t>(quit.size());
  // A driver that took the request gets five seconds to close the browser itself; otherwise it is
  // terminated.
  if (!asked || !driver_.waitFor(5s)) driver_.terminate();
  // The browser runs in a process group of its own; nothing of it may outlive the test.
  if (browserPid_ > 0 && ::kill(browserPid_, 0) == 0) {
    ::kill(-browserPid_, SIGKILL);
    ::kill(browserPid_, SIGKILL);
  }
  close(toDriver_);
  close(fromDriver_);
  std::error_code ignored;
  // Comes last, since a browser still running could write to its profile.
  std::filesystem::remove_all(profile_, ignored);
}

// Returns one line without its line end. A read may bring several lines or part of one, so the
// remainder stays in buffered_ for the next call.
std::string PageSession::readLine(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    // Worked out afresh on each round, so an answer that trickles in cannot stretch the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fromDriver_, POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("the page driver did not answer in time");
    }
    char chunk[4096];
    const ssize_t n = read(fromDriver_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the page driver has gone");
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Sends one request and collects the data lines up to ok; an error line, a timeout or a lost
// driver throws. The line must hold no line end of its own, since that is what closes a request.
std::vector<std::string> PageSession::command(const std::string& line, std::int64_t* startedNs) {
  const std::string text = line + "\n";
  if (write(toDriver_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the page driver");
  }
  const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
  std::vector<std::string> answer;
  for (;;) {
    std::string reply;
    try {
      reply = readLine(deadline);
    } catch (const std::runtime_error& error) {
      // Adds the request to the message, so a failed test shows which one got no answer.
      throw std::runtime_error(std::string(error.what()) + " (" + line + ")");
    }
    std::string rest;
    if (startsWith(reply, "ok", rest)) {
      // The number is parsed only when the caller wants it, so a bare ok is enough for other
      // requests.
      if (startedNs) *startedNs = std::stoll(rest);
      return answer;
    }
    if (startsWith(reply, "error", rest)) {
      throw std::runtime_error("page driver, " + line + ": " + unescape(rest));
    }
    answer.push_back(std::move(reply));
  }
}

// Returns the number on the ok line. A failed request throws, so the initial 0 is not returned for
// it.
std::int64_t PageSession::timed(const std::string& line) {
  std::int64_t at = 0;
  command(line, &at);
  return at;
}

std::int64_t PageSession::press(const std::string& keys) { return timed("press " + keys); }
std::int64_t PageSession::type(const std::string& text) { return timed("type " + text); }
std::int64_t PageSession::click(const std::string& selector) { return timed("click " + selector); }
std::int64_t PageSession::tap(const std::string& selector) { return timed("tap " + selector); }
std::int64_t PageSession::sendCharacter(const std::string& character) {
  return timed("send-character " + character);
}
std::int64_t PageSession::insertText(const std::string& text) {
  return timed("insert-text " + text);
}
std::int64_t PageSession::compose(const std::string& text) { return timed("compose " + text); }
// The text is sent as given, so a line end in it has to be written as backslash and n.
std::int64_t PageSession::paste(const std::string& text) { return timed("paste " + text); }

void PageSession::open(const std::string& url) { command("open " + url, &openedNs_); }
void PageSession::reload() { command("reload", &openedNs_); }

void PageSession::setViewport(int width, int height, bool touch, double pixelRatio) {
  // A touch screen asked for with ratio 1 gets 3 instead: 844 by 390 with touch is sent as
  // "viewport 844 390 touch 3".
  if (touch && pixelRatio == 1) pixelRatio = 3;
  std::ostringstream line;
  line << "viewport " << width << " " << height << " " << (touch ? "touch" : "desk") << " "
       << pixelRatio;
  command(line.str());
}

void PageSession::setFontSize(int px) { command("font-size " + std::to_string(px)); }

void PageSession::emulateMedia(const std::string& name, const std::string& value) {
  command("media " + name + " " + value);
}

void PageSession::waitUntilOfflineReady() { command("offline-ready"); }

// One request fills the whole struct, so its values belong to the same answer. Lines may come in
// any order, unknown ones are ignored, and a field with no line keeps its default.
PageScreen PageSession::screen() {
  PageScreen screen;
  for (const auto& line : command("screen")) {
    std::string rest;
    if (startsWith(line, "row", rest)) {
      const auto space = rest.find(' ');
      const int number = std::stoi(rest.substr(0, space));
      // Rows are numbered from 1 but stored from 0: "row 4 abc" goes to rows[3]. Numbers outside 1
      // to 25 are dropped, and a number alone gives an empty row.
      if (number >= 1 && number <= 25) {
        screen.rows[static_cast<std::size_t>(number - 1)] =
            space == std::string::npos ? "" : rest.substr(space + 1);
      }
    } else if (startsWith(line, "cursor", rest)) {
      std::istringstream words(rest);
      words >> screen.cursorRow >> screen.cursorColumn >> screen.cursorLook >>
          screen.drawnCursorRow >> screen.drawnCursorColumn;
    } else if (startsWith(line, "ended", rest)) {
      screen.ended = rest == "1";
    } else if (startsWith(line, "ending", rest)) {
      screen.ending = rest;
    } else if (startsWith(line, "exit", rest)) {
      screen.exitText = rest;
    } else if (startsWith(line, "stdout", rest)) {
      screen.standardOutput = unescape(rest);
    } else if (startsWith(line, "sound-detail", rest)) {
      screen.soundDetail = rest;
    } else if (startsWith(line, "sound", rest)) {
      screen.sound = rest;
    } else if (startsWith(line, "loading", rest)) {
      screen.loading = rest;
    } else if (startsWith(line, "said", rest)) {
      screen.said = unescape(rest);
    } else if (startsWith(line, "focus", rest)) {
      screen.focus = rest;
    } else if (startsWith(line, "field", rest)) {
      // The caret comes first because the value may hold spaces: "field 23 a b" gives caret 23 and
      // the value "a b".
      const auto space = rest.find(' ');
      screen.fieldCaret = std::stoi(rest.substr(0, space));
      screen.fieldValue = space == std::string::npos ? "" : unescape(rest.substr(space + 1));
    } else if (startsWith(line, "layout", rest)) {
      std::istringstream words(rest);
      words >> screen.documentWidth >> screen.viewportWidth >> screen.screenWidth >>
          screen.screenFontPx;
    } else if (startsWith(line, "problem", rest)) {
      screen.problems.push_back(unescape(rest));
    }
  }
  return screen;
}

std::string PageSession::rowHtml(int row) {
  return answerOf("html " + std::to_string(row), "html");
}

// The value an answer gives on its line that starts with `word`.
std::string PageSession::answerOf(const std::string& line, const std::string& word) {
  // The first matching line wins. With none the result is empty, which a caller cannot tell from
  // an empty value.
  for (const auto& answer : command(line)) {
    std::string rest;
    if (startsWith(answer, word, rest)) return unescape(rest);
  }
  return "";
}

// The expression must fit on one line. A string result keeps its quotation marks, as the tests of
// document.title expect.
std::string PageSession::evaluate(const std::string& expression) {
  return answerOf("evaluate " + expression, "value");
}

std::string PageSession::text(const std::string& selector) {
  return answerOf("text " + selector, "text");
}

std::string PageSession::style(const std::string& selector, const std::string& property) {
  return answerOf("style " + selector + " " + property, "style");
}

AccessibleState PageSession::accessibility() {
  AccessibleState state;
  for (const auto& line : command("accessibility")) {
    std::string rest;
    if (startsWith(line, "focused", rest)) {
      // The role is the first word and the name is the rest: "focused textbox Trainer keys" gives
      // textbox and "Trainer keys".
      const auto space = rest.find(' ');
      state.focusedRole = rest.substr(0, space);
      state.focusedName = space == std::string::npos ? "" : rest.substr(space + 1);
    } else if (startsWith(line, "live", rest)) {
      const auto space = rest.find(' ');
      // The first word after live is skipped; only what follows it is kept.
      state.liveTexts.push_back(space == std::string::npos ? "" : unescape(rest.substr(space + 1)));
    }
  }
  return state;
}

// The condition is tried before the clock is looked at, so it runs at least once even with a zero
// timeout. Fetching the screen can itself take time, so the return may come later than the
// timeout, and a driver failure throws rather than giving false.
bool PageSession::waitForScreen(const std::function<bool(const PageScreen&)>& condition,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition(screen())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool PageSession::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  return waitForScreen([&](const PageScreen& s) { return s.contains(text); }, timeout);
}

// Lists root and its descendants, root first, from one pass over /proc. Processes started or ended
// during the pass may be missed or still be listed.
std::vector<pid_t> processTree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      // Names that are not numbers, such as self, give 0 and are skipped.
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The name stands in brackets and may itself hold spaces or brackets, so the last one is
      // sought: "42 (a) b) S 7" gives state S and parent 7. A process that ended meanwhile leaves
      // no text and is skipped.
      const auto nameEnd = stat.rfind(')');
      if (nameEnd == std::string::npos) continue;
      // After the name: the state, then the parent.
      std::istringstream fields(stat.substr(nameEnd + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      parents[pid] = parent;
    }
    closedir(proc);
  }
  std::vector<pid_t> tree;
  // Root goes in unchecked, so it is in the result even if it no longer exists. Each process has
  // one parent in the map, so a child is added only when that parent is taken out.
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t pid = frontier.back();
    frontier.pop_back();
    tree.push_back(pid);
    for (const auto& [child, parent] : parents) {
      if (parent == pid) frontier.push_back(child);
    }
  }
  return tree;
}

}  // namespace keyclack::e2e
