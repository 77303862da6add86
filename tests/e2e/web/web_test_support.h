// What the page's end-to-end tests share: the page served and opened in a browser whose
// sound goes to a private sound server, and the menu as the page shows it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/web/page_session.h"

namespace keyclack::e2e {

// A line is being read: the cursor is shown at that cell, and drawn over it.
inline bool pageWaitingAt(const PageScreen& s, int row, int column) {
  return s.cursorLook != "hidden" && s.cursorRow == row && s.cursorColumn == column &&
         s.drawnCursorRow == row && s.drawnCursorColumn == column;
}

inline bool pageMenuWaiting(const PageScreen& s, int promptRow = 10) {
  return s.row(promptRow).starts_with("Select One:") && pageWaitingAt(s, promptRow, 13);
}

inline void PrintTo(Browser browser, std::ostream* out) {
  *out << (browser == Browser::Firefox ? "Firefox" : "Chromium");
}

// The test's name in each browser.
inline std::string browserName(const ::testing::TestParamInfo<Browser>& info) {
  return info.param == Browser::Firefox ? "Firefox" : "Chromium";
}

class WebPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_ = std::make_unique<SoundServer>();
    site_ = std::make_unique<StaticServer>(KEYCLACK_WEB_SITE);
    page_ = std::make_unique<PageSession>(site_->url(), sound_->clientEnvironment(),
                                          PageOptions{browser(), ""});
  }
  // Every visit ends without a script error, a console error or a failed fetch.
  void TearDown() override {
    if (page_) {
      const PageScreen last = page_->screen();
      EXPECT_TRUE(last.problems.empty()) << last.problems.front();
    }
  }
  virtual Browser browser() const { return Browser::Chromium; }
  // The page again, in a browser that lacks `without` (see PageOptions).
  void reopenWithout(const std::string& without) {
    page_ = std::make_unique<PageSession>(site_->url(), sound_->clientEnvironment(),
                                          PageOptions{browser(), without});
  }

  // Waits for the condition; on the deadline the page's rows are shown in the failure.
  bool waitUntil(const std::function<bool(const PageScreen&)>& condition, const std::string& what,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (page_->waitForScreen(condition, timeout)) return true;
    const PageScreen s = page_->screen();
    ADD_FAILURE() << "timed out waiting for " << what << ":\n"
                  << s.text() << "cursor " << s.cursorRow << "," << s.cursorColumn << " "
                  << s.cursorLook << "\nsound: " << s.sound << "\nsaid: " << s.said;
    return false;
  }
  bool startAtMenu() {
    return waitUntil([](const PageScreen& s) { return pageMenuWaiting(s); }, "the menu");
  }
  // Types an answer at a prompt and presses Enter.
  std::int64_t answer(const std::string& keys) {
    if (!keys.empty()) page_->type(keys);
    return page_->press("Enter");
  }
  bool chooseSpeed(char choice) {
    answer("s");
    if (!waitUntil([](const PageScreen& s) { return s.contains("(3) Twenty WPM"); },
                   "the speeds")) {
      return false;
    }
    answer(std::string(1, choice));
    return startAtMenu();
  }

  std::unique_ptr<SoundServer> sound_;
  std::unique_ptr<StaticServer> site_;
  std::unique_ptr<PageSession> page_;
};

// The tests that run in Firefox as well as in Chromium.
class BothBrowsersTest : public WebPageTest, public ::testing::WithParamInterface<Browser> {
 protected:
  Browser browser() const override { return GetParam(); }
};

}  // namespace keyclack::e2e
