// The page for every learner, with real browser events: text that comes with no key event
// (a dead key, an input method, an on-screen keyboard, a paste), a phone, a screen reader's
// view, the focus, zoom and forced colours, offline, and what a browser that lacks a part
// of the page is told.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/web/web_test_support.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kTypePrompt = "Enter Character(s):";

class AccessTest : public WebPageTest {
 protected:
  bool openTypeCharacters() {
    if (!startAtMenu()) return false;
    answer("t");
    return typePromptBack();
  }
  bool typePromptBack() {
    return waitUntil(
        [](const PageScreen& s) { return s.row(4) == kTypePrompt && pageWaitingAt(s, 4, 21); },
        "the sender's prompt");
  }
};

using AccessInBothTest = BothBrowsersTest;

// How text arrives with no key event of its own: one character at a time as an on-screen
// keyboard sends it, inserted by the browser's input layer, or composed by an input method
// (a dead key and the key after it).
struct TextPath {
  const char* name;
  std::int64_t (PageSession::*send)(const std::string&);
  bool inFirefox;
};

const std::vector<TextPath> kTextPaths = {
    {"an on-screen keyboard's characters", &PageSession::sendCharacter, true},
    {"the input layer's text", &PageSession::insertText, false},
    {"a composition", &PageSession::compose, false},
};

// Each way types a line into Type, and leaves Type with ` and Enter; the field holds the
// line with its caret where the cursor is.
TEST_P(AccessInBothTest, TextWithNoKeyEventTypesALineAndLeavesType) {
  for (const TextPath& path : kTextPaths) {
    if (GetParam() == Browser::Firefox && !path.inFirefox) continue;
    SCOPED_TRACE(path.name);
    ASSERT_TRUE(startAtMenu());
    answer("t");
    ASSERT_TRUE(waitUntil(
        [](const PageScreen& s) { return s.row(4) == kTypePrompt && pageWaitingAt(s, 4, 21); },
        "the sender's prompt"));
    for (const std::string character : {"e", "\u00e9", "t"}) (page_.get()->*path.send)(character);
    ASSERT_TRUE(waitUntil(
        [](const PageScreen& s) {
          return s.row(4) == kTypePrompt + " E\u00e9T" && pageWaitingAt(s, 4, 24) &&
                 s.fieldValue == kTypePrompt + " E\u00e9T" && s.fieldCaret == 23;
        },
        "the typed line, in the field too"));
    page_->press("Escape");
    ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.row(4) == kTypePrompt; }, "Esc"));
    (page_.get()->*path.send)("`");
    page_->press("Enter");
  }
  ASSERT_TRUE(startAtMenu());
}

INSTANTIATE_TEST_SUITE_P(Browsers, AccessInBothTest,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), browserName);

// The browser's own paste types the clipboard's text as keys: a line end as a space, and a
// character the screen cannot show as the beep, as a typed one would be. Ctrl-V stays the
// trainer's key: character 22.
TEST_F(AccessTest, APasteTypesItsTextAndCtrlVStaysTheTrainers) {
  ASSERT_TRUE(openTypeCharacters());
  page_->paste("sos\\nd\u00e9\u20ac");
  ASSERT_TRUE(waitUntil(
      [](const PageScreen& s) {
        return s.row(4) == kTypePrompt + " SOS D\u00e9" && pageWaitingAt(s, 4, 27);
      },
      "the pasted text"));
  page_->press("Control+v");
  ASSERT_TRUE(
      waitUntil([](const PageScreen& s) { return s.row(4) == kTypePrompt + " SOS D\u00e9\u25ac"; },
                "Ctrl-V's glyph"));
}

// A glyph typed as a character is that character, never the editing key of its code: ♥ is
// no Ctrl-C, § no Ctrl-U, ¶ no Ctrl-T, ♪ no Enter, ♣ no Ctrl-E. Those are refused with the
// beep; ► (16) goes into the line.
TEST_F(AccessTest, TypedGlyphsAreCharactersNeverEditingKeys) {
  ASSERT_TRUE(openTypeCharacters());
  page_->type("a\u2665\u00a7\u00b6\u266a\u2663\u25bab");
  ASSERT_TRUE(waitUntil(
      [](const PageScreen& s) {
        return s.row(4) == kTypePrompt + " A\u25baB" && pageWaitingAt(s, 4, 24) &&
               s.row(25).empty();
      },
      "the line with only its characters, no key labels"));
}

// On a phone held sideways: the whole screen fits the width, a tap opens the keyboard (the
// field has the focus), and the touch buttons are the keys a phone's keyboard lacks.
TEST_F(AccessTest, OnAPhoneTheScreenFitsAndTheTouchButtonsAreKeys) {
  page_->setViewport(844, 390, true);
  page_->reload();
  ASSERT_TRUE(startAtMenu());
  PageScreen s = page_->screen();
  EXPECT_LE(s.screenWidth, s.viewportWidth);
  EXPECT_LE(s.documentWidth, s.viewportWidth);
  page_->tap("#screen");
  EXPECT_EQ(page_->screen().focus, "field");
  page_->sendCharacter("t");
  page_->tap("button[data-key='Enter']");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.row(4) == kTypePrompt; }, "Type"));
  for (const std::string character : {"a", "b"}) page_->sendCharacter(character);
  page_->tap("button[data-key='Home']");
  page_->tap("button[data-key='Delete']");
  ASSERT_TRUE(waitUntil(
      [](const PageScreen& s) { return s.row(4) == kTypePrompt + " B" && pageWaitingAt(s, 4, 21); },
      "Home and Del from the buttons"));
  page_->tap("button[data-key='Escape']");
  page_->tap("button[data-text='`']");
  page_->tap("button[data-key='Enter']");
  ASSERT_TRUE(startAtMenu());
  EXPECT_EQ(page_->screen().focus, "field");

  // Upright, the page says to turn the phone, and only the screen scrolls sideways.
  page_->setViewport(390, 844, true);
  s = page_->screen();
  EXPECT_LE(s.documentWidth, s.viewportWidth);
  EXPECT_EQ(page_->style("#turn", "display"), "block");
}

// What a screen reader is given: a named text field with the keys, and a live region that
// holds each line the trainer wrote, once, as it wrote it; the typed answer is not news.
TEST_F(AccessTest, AScreenReaderHearsEachNewLineAndReadsTheLineEdited) {
  ASSERT_TRUE(startAtMenu());
  AccessibleState a = page_->accessibility();
  EXPECT_EQ(a.focusedRole, "textbox");
  EXPECT_EQ(a.focusedName, "Trainer keys: type here");
  const auto heard = [](const AccessibleState& a, const std::string& text) {
    for (const auto& live : a.liveTexts) {
      if (live.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(heard(a, "(L)earn Characters\n(T)ype Characters"))
      << ::testing::PrintToString(a.liveTexts);
  EXPECT_TRUE(heard(a, "Select One:"));
  answer("h");
  ASSERT_TRUE(waitUntil(
      [](const PageScreen& s) {
        return s.said ==
               "- Type correct key when character sent\n- Sends character entered by user\n"
               "- Adjust sending speed\nSelect One:";
      },
      "the help lines spoken, by what they add to their rows"));

  ASSERT_TRUE(chooseSpeed('3'));
  answer("l");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.contains("What Letter:"); }, "Learn"));
  page_->type("?");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.fieldValue == "What Letter: ?"; },
                        "the answer in the field"));
  // The title and the prompt were news; the echo of a typed key is not.
  const std::string said = page_->screen().said;
  EXPECT_TRUE(said.starts_with("Learn Characters") && said.ends_with("\nWhat Letter:")) << said;
  EXPECT_EQ(said.find('?'), std::string::npos) << said;
  page_->press("Enter");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.said.find("Wrong") == 0; },
                        "the verdict spoken"));
  a = page_->accessibility();
  EXPECT_TRUE(heard(a, "Wrong [Press Enter To Continue]")) << ::testing::PrintToString(a.liveTexts);
  EXPECT_FALSE(heard(a, "What Letter:"));  // said once, and gone with the next news
  EXPECT_EQ(a.focusedRole, "textbox");
}

// A button gives the keys back to the trainer, so Enter after it is the trainer's; F2 takes
// the keyboard to the buttons, as the page says near the screen.
TEST_F(AccessTest, AButtonClickedGivesTheKeysBackAndF2LeavesForTheButtons) {
  ASSERT_TRUE(startAtMenu());
  page_->click("button[data-key='t']");  // Ctrl-T: the key labels
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return !s.row(25).empty(); }, "the labels"));
  EXPECT_EQ(page_->screen().focus, "field");
  answer("l");
  ASSERT_TRUE(waitUntil([](const PageScreen& s) { return s.contains("Learn Characters"); },
                        "Learn, from Enter after a click"));
  EXPECT_EQ(page_->style(".screen", "outline-style"), "solid");  // the ring: the trainer has them
  page_->press("F2");
  EXPECT_EQ(page_->screen().focus, "`");
  EXPECT_EQ(page_->style(".screen", "outline-style"), "none");  // no ring: no keys
  page_->press("Tab");
  EXPECT_EQ(page_->screen().focus, "Enter");
}

// The screen's text follows zoom and the browser's font size; where 80 columns no longer fit,
// the screen alone scrolls sideways. With forced colours the cursor keeps a colour of its own.
TEST_F(AccessTest, ZoomAndTheFontSizeScaleTheScreenAndTheCursorShowsInForcedColours) {
  page_->setViewport(1280, 800);
  ASSERT_TRUE(startAtMenu());
  const double fontPx = page_->screen().screenFontPx;
  // 200 %: half the CSS pixels, each two device pixels.
  page_->setViewport(640, 400, false, 2);
  PageScreen s = page_->screen();
  EXPECT_EQ(s.screenFontPx, fontPx);  // so twice as large on the screen
  EXPECT_GT(s.screenWidth, s.viewportWidth);
  EXPECT_LE(s.documentWidth, s.viewportWidth);
  page_->setViewport(1280, 800);
  page_->setFontSize(32);
  EXPECT_EQ(page_->screen().screenFontPx, 2 * fontPx);

  page_->emulateMedia("forced-colors", "active");
  EXPECT_NE(page_->style("#cursor", "background-color"),
            page_->style("#screen", "background-color"));
  EXPECT_EQ(page_->style("#cursor", "forced-color-adjust"), "none");
}

// After one visit the page loads with no server at all, from a sub-path as from the root.
TEST_F(AccessTest, AReloadWithTheServerGoneShowsTheMenu) {
  site_ = std::make_unique<StaticServer>(KEYCLACK_WEB_SITE, "some/dir");
  page_->open(site_->url());
  ASSERT_TRUE(startAtMenu());
  page_->waitUntilOfflineReady();
  site_.reset();
  page_->reload();
  ASSERT_TRUE(startAtMenu());
  answer("h");
  EXPECT_TRUE(waitUntil(
      [](const PageScreen& s) { return s.contains("- Type correct key when character sent"); },
      "the help, offline"));
}

// A changed build is taken at the load after the one that found it, and the cache of the
// build before is gone then.
TEST_F(AccessTest, ANewBuildIsTakenAtTheNextLoad) {
  const std::filesystem::path copy =
      std::filesystem::temp_directory_path() / ("keyclack-build-" + std::to_string(getpid()));
  std::filesystem::remove_all(copy);
  std::filesystem::copy(KEYCLACK_WEB_SITE, copy, std::filesystem::copy_options::recursive);
  site_ = std::make_unique<StaticServer>(copy);
  page_->open(site_->url());
  ASSERT_TRUE(startAtMenu());
  page_->waitUntilOfflineReady();
  const std::string firstCaches = page_->evaluate("caches.keys()");

  // The next build: a page of another title, and a worker with another build.
  const auto rewrite = [&](const std::string& name, const std::string& from,
                           const std::string& to) {
    std::ifstream in(copy / name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << name;
    text.replace(at, from.size(), to);
    std::ofstream(copy / name, std::ios::trunc) << text;
    // Later than the first visit by more than the server's one-second dates.
    std::filesystem::last_write_time(
        copy / name, std::filesystem::last_write_time(copy / name) + std::chrono::seconds(5));
  };
  rewrite("index.html", "<title>Keyclack Morse trainer</title>",
          "<title>Keyclack Morse trainer, next build</title>");
  rewrite("sw.js", "const kBuild = '", "const kBuild = 'next-");
  page_->reload();
  ASSERT_TRUE(startAtMenu());
  EXPECT_EQ(page_->evaluate("document.title"), "\"Keyclack Morse trainer\"");  // still kept
  ASSERT_TRUE(page_->waitForScreen(
      [&](const PageScreen&) {
        const std::string caches = page_->evaluate("caches.keys()");
        return caches != firstCaches && caches.find("next-") != std::string::npos &&
               caches.find(',') == std::string::npos;
      },
      10s))
      << page_->evaluate("caches.keys()");
  page_->reload();
  ASSERT_TRUE(startAtMenu());
  EXPECT_EQ(page_->evaluate("document.title"), "\"Keyclack Morse trainer, next build\"");
  site_.reset();
  std::filesystem::remove_all(copy);
}

// The page comes up without moving under the reader: its layout shifts by nothing while it
// loads.
TEST_F(AccessTest, ThePageLoadsWithoutShifting) {
  ASSERT_TRUE(startAtMenu());
  // The shifts recorded so far reach an observer at once; none may come at all.
  EXPECT_EQ(page_->evaluate("new Promise((resolve) => { let sum = 0; new PerformanceObserver("
                            "(list) => { for (const e of list.getEntries()) sum += e.value; })"
                            ".observe({ type: 'layout-shift', buffered: true }); "
                            "setTimeout(() => resolve(sum), 300); })"),
            "0");
}

struct MissingPart {
  const char* without;
  std::string loading;  // the line in the screen's place
  std::string sound;
};

// A browser that lacks a part of the page is told so in one sentence, with no script error;
// without AudioWorklet the trainer still runs, silently.
TEST_F(AccessTest, ABrowserThatLacksAPartIsToldInPlainWords) {
  const std::vector<MissingPart> cases = {
      {"WebAssembly",
       "This browser cannot run the trainer: it needs WebAssembly, which it does not have or "
       "has turned off.",
       ""},
      {"AudioWorklet", "",
       "No sound: this browser cannot play the trainer's tones here (it needs a page from an "
       "https address, and a browser from the last few years). The trainer goes on silently, "
       "with the same timing."},
  };
  for (const MissingPart& c : cases) {
    SCOPED_TRACE(c.without);
    reopenWithout(c.without);
    ASSERT_TRUE(page_->waitForScreen(
        [&](const PageScreen& s) {
          return c.loading.empty() ? pageMenuWaiting(s) : s.loading == c.loading;
        },
        5s))
        << page_->screen().loading;
    const PageScreen s = page_->screen();
    EXPECT_EQ(s.sound, c.sound);
    EXPECT_TRUE(s.problems.empty()) << s.problems.front();
  }
}

// Opened from the folder on disk, the page says once that it has to be served.
TEST_F(AccessTest, FromAFolderOnDiskThePageSaysToServeIt) {
  page_->open("file://" + std::string(KEYCLACK_WEB_SITE) + "/index.html");
  const PageScreen s = page_->screen();
  EXPECT_EQ(s.loading,
            "This page has to be served, not opened from a folder: serve its folder with any web "
            "server (README says how), then open its address.");
  EXPECT_EQ(s.sound, "");
}

}  // namespace
}  // namespace keyclack::e2e
