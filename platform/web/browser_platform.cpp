/*
 * Carries the trainer's calls across to the page's script, and the page's key events back into the
 * trainer. The class methods cast their numbers to int or double and hand over to small JavaScript
 * bodies that work on Module.page. Strings and tone segments go as a pointer into the module's
 * memory with a byte count, and are copied out during the call. Waiting for a key, an audio frame
 * or a time suspends the C++ stack, so that the page can run its own events meanwhile.
 */
#include "platform/web/browser_platform.h"

#include <emscripten.h>

#include <string>

#include "platform/web/page_keys.h"
#include "platform/web/segment_block.h"

namespace keyclack {
namespace {

// Each call, and what it calls of the page, as platform/web/page_contract.txt declares it.
// clang-format off
EM_JS(void, js_show_row, (int row, const char* html, int length), {
  Module.page.showRow(row, UTF8ToString(html, length));
});
EM_JS(void, js_show_cursor, (int row, int column, int look), {
  Module.page.showCursor(row, column, look);
});
EM_JS(void, js_ring_bell, (), { Module.page.ringBell(); });
EM_JS(int, js_take_key, (), { return Module.page.keys.take(); });
// Suspends until the page's promise settles but brings back no key: the caller takes it afterwards
// with js_take_key.
EM_ASYNC_JS(void, js_wait_for_key, (), { await Module.page.keys.untilWaiting(); });
EM_JS(void, js_clear_keys, (), { Module.page.keys.clear(); });
EM_JS(int, js_audio_rate, (), { return Module.page.audio.rateHz; });
// Frame counts travel as double, which holds whole numbers exactly up to 2^53; an int would
// overflow after 2^31 frames, about 12 hours at 48000 a second.
EM_JS(double, js_audio_frames_now, (), { return Module.page.audio.framesNow(); });
EM_JS(double, js_audio_margin, (), { return Module.page.audio.marginFrames(); });
// A run's segments go as one block of their records, copied out of the module's memory.
EM_JS(void, js_audio_begin, (double startFrame, double endFrame, const void* segments,
                             int bytes), {
  Module.page.audio.begin(startFrame, endFrame, HEAPU8.slice(segments, segments + bytes).buffer);
});
// slice() copies the bytes, so the caller's segment need not outlive the call.
EM_JS(void, js_audio_extend, (double endFrame, const void* segments, int bytes), {
  Module.page.audio.extend(endFrame, HEAPU8.slice(segments, segments + bytes).buffer);
});
EM_JS(void, js_audio_end, (), { Module.page.audio.end(); });
EM_ASYNC_JS(void, js_audio_until_frame, (double frame), {
  await Module.page.audio.untilFrame(frame);
});
// One Date serves all the fields, so they belong to the same instant. 13:05:09.870 gives 47109
// seconds and 87 hundredths, 4710987; the day's last value, 8639999, fits an int.
EM_JS(int, js_local_hundredths, (), {
  const now = new Date();
  return ((now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()) * 100 +
         Math.floor(now.getMilliseconds() / 10);
});
EM_JS(void, js_program_started, (), { Module.page.started(); });
// The ending arrives as an index into the list, so the kinds have to stay numbered 0 exit, 1
// break, 2 error.
EM_JS(void, js_program_ended, (int exitCode, const char* output, int length, int ending,
                               const char* message, int messageLength), {
  Module.page.ended(exitCode, UTF8ToString(output, length), ['exit', 'break', 'error'][ending],
                    UTF8ToString(message, messageLength));
});
// clang-format on

}  // namespace

void BrowserView::showRow(int row, std::string_view html) {
  js_show_row(row, html.data(), static_cast<int>(html.size()));
}

void BrowserView::showCursor(int row, int column, CursorLook look) {
  js_show_cursor(row, column, static_cast<int>(look));
}

void BrowserView::ringBell() { js_ring_bell(); }

int BrowserKeyQueue::takeKey() { return js_take_key(); }
void BrowserKeyQueue::waitForKey() { js_wait_for_key(); }
void BrowserKeyQueue::clear() { js_clear_keys(); }

std::uint32_t BrowserAudioLink::rateHz() { return static_cast<std::uint32_t>(js_audio_rate()); }

std::uint64_t BrowserAudioLink::framesNow() {
  return static_cast<std::uint64_t>(js_audio_frames_now());
}

std::uint64_t BrowserAudioLink::marginFrames() {
  return static_cast<std::uint64_t>(js_audio_margin());
}

void BrowserAudioLink::beginRun(std::uint64_t startFrame, std::uint64_t endFrame,
                                std::span<const ToneSegment> segments) {
  js_audio_begin(static_cast<double>(startFrame), static_cast<double>(endFrame), segments.data(),
                 static_cast<int>(segments.size_bytes()));
}

void BrowserAudioLink::extendRun(const ToneSegment& segment, std::uint64_t endFrame) {
  js_audio_extend(static_cast<double>(endFrame), &segment, static_cast<int>(sizeof segment));
}

void BrowserAudioLink::endRun() { js_audio_end(); }

void BrowserAudioLink::sleepUntilFrame(std::uint64_t frame) {
  js_audio_until_frame(static_cast<double>(frame));
}

void BrowserSleeper::sleepMs(int ms) { emscripten_sleep(static_cast<unsigned>(ms)); }

LocalTime BrowserTimeOfDay::now() {
  // Peels the units off from the smallest: 4710987 leaves 87 hundredths, then 47109 leaves 9
  // seconds, then 785 leaves 5 minutes and 13 hours.
  int hundredths = js_local_hundredths();
  LocalTime time;
  time.hundredths = hundredths % 100;
  hundredths /= 100;
  time.seconds = hundredths % 60;
  hundredths /= 60;
  time.minutes = hundredths % 60;
  time.hours = hundredths / 60;
  return time;
}

void PageConsoleModes::takeOver() { js_program_started(); }

void reportProgramEnd(int exitCode, std::string_view standardOutput) {
  const ProgramEnding ending = endingOf(standardOutput);
  js_program_ended(exitCode, standardOutput.data(), static_cast<int>(standardOutput.size()),
                   static_cast<int>(ending.kind), ending.message.data(),
                   static_cast<int>(ending.message.size()));
}

}  // namespace keyclack

// For the page's key handler, which decides at once whether the browser keeps the event.
extern "C" EMSCRIPTEN_KEEPALIVE int keyclack_pc_key(const char* key, int modifiers) {
  using keyclack::BrowserKey;
  // The flags fill BrowserKey's members by position, bit 0 first, so the page's bits and the
  // member order have to change together; modifiers 5 sets the first and third flags.
  const BrowserKey event{key,
                         (modifiers & 1) != 0,
                         (modifiers & 2) != 0,
                         (modifiers & 4) != 0,
                         (modifiers & 8) != 0,
                         (modifiers & 16) != 0,
                         (modifiers & 32) != 0};
  return keyclack::packKey(keyclack::pcKeyOf(event));
}
