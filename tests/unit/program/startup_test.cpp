/*
 * Runs startProgram from start to end on fake devices and checks standard output, the screen and
 * the order of the steps. A test prepares keys, redirected bytes or a platform version, then calls
 * run() with runTrainer or with testTrainer, which hands over to the test's own trainerBody. The
 * process, console and speaker fakes write into one shared StepLog, so take-over, writes, speaker
 * shutdown and give-back can be checked as a single sequence. Each kind of end, failures included,
 * is expected to return 0.
 */
#include "program/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/fakes/fake_display.h"
#include "tests/fakes/fake_keyboard_lock.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fixed_clock.h"
#include "tests/fakes/scripted_keys.h"
#include "tests/fakes/virtual_speaker.h"

namespace keyclack {
namespace {

using ::testing::ElementsAre;
using testing::FakeConsoleModes;
using testing::FakeDisplay;
using testing::FakeKeyboardLock;
using testing::FakeProcessServices;
using testing::FixedClock;
using testing::ScriptedKeys;
using testing::StepLog;
using testing::VirtualSpeaker;

class LoggingSpeaker final : public SpeakerDevice {
 public:
  explicit LoggingSpeaker(StepLog& log) : log_(log) {}
  void speakerOn(std::span<const ToneSegment> schedule) override { inner.speakerOn(schedule); }
  void speakerOff() override { inner.speakerOff(); }
  bool extendRun(const ToneSegment& segment) override { return inner.extendRun(segment); }
  void shutdown() override {
    // Only logged, not passed on to inner. The entry differs while a run is on, so a test that
    // expects plain speakerShutdown also proves that the sound was stopped first.
    log_.add(inner.runOn() ? "speakerShutdown(running)" : "speakerShutdown");
  }
  VirtualSpeaker inner;

 private:
  StepLog& log_;
};

class Bytes final : public ByteSource {
 public:
  std::string data;
  std::size_t next = 0;
  int readByte() override {
    // Going through unsigned char keeps bytes from 0x80 up positive, so none of them looks like
    // the -1 that means end of input.
    return next < data.size() ? static_cast<unsigned char>(data[next++]) : -1;
  }
  bool byteWaiting() override { return true; }
};

// What the trainer entry of a test does, set per test.
std::function<void(TrainerContext&)> trainerBody;
// A plain function that serves as the entry while the body it calls captures a test's locals. With
// no body set the call throws std::bad_function_call.
void testTrainer(TrainerContext& trainer) { trainerBody(trainer); }

class StartProgram : public ::testing::Test {
 protected:
  // The body is a global that outlives the test, and its captures refer to that test's locals, so
  // it is cleared before the next one.
  StartProgram() : process(log), modes(log), speaker(log) { trainerBody = nullptr; }

  int run(TrainerEntry entry = testTrainer) {
    PlatformParts parts{display,       &keys, lock,    stdinBytes, speaker,
                        speaker.inner, clock, process, modes};
    return startProgram(parts, entry);
  }

  // Declared ahead of the fakes that are constructed with a reference to it, since members are
  // built in this order.
  StepLog log;
  FakeDisplay display{{5, 7, CursorLook::HalfBlock}};
  ScriptedKeys keys;
  FakeKeyboardLock lock;
  Bytes stdinBytes;
  FixedClock clock;
  FakeProcessServices process;
  FakeConsoleModes modes;
  LoggingSpeaker speaker;
};

TEST_F(StartProgram, NormalEndWritesNothingAndGivesEverythingBackInOrder) {
  bool ran = false;
  trainerBody = [&](TrainerContext& trainer) {
    ran = true;
    trainer.player.playPattern("T120 O3 L8 A");  // still sounding when the end comes
    endProgram();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(process.output, "");
  EXPECT_THAT(log.steps, ElementsAre("takeOverDeviceErrors", "takeOverConsole", "speakerShutdown",
                                     "giveBackConsole", "restoreDeviceErrors"));
  EXPECT_FALSE(speaker.inner.runOn());
  EXPECT_EQ(display.cursor().look, CursorLook::HalfBlock);  // the look it had at start
}

TEST_F(StartProgram, BreakAtTheMenuWritesBreakThenPausesForOneKey) {
  // L, Ctrl-C, keys typed ahead (discarded by the break), then the key that ends the pause.
  keys.type("L").press(characterKey(3)).type("xyz").pause().type("k");
  EXPECT_EQ(run(runTrainer), 0);

  EXPECT_EQ(display.rowText(10), "Select One: L");
  EXPECT_EQ(process.output, "*Break*\r\nHit any key to return to system\r\n");
  EXPECT_EQ(keys.keysLeft(), 0u);
  EXPECT_EQ(keys.discards(), 2);  // the break empties the queue, then the pause
  EXPECT_THAT(log.steps,
              ElementsAre("takeOverDeviceErrors", "takeOverConsole", "write", "speakerShutdown",
                          "write", "shortWait", "write", "giveBackConsole", "restoreDeviceErrors"));
  // The text screen followed the two line ends of the pause: below the pause row.
  EXPECT_EQ(display.cursor().row, 12);
  EXPECT_EQ(display.cursor().column, 1);
  EXPECT_TRUE(lock.capsLock);  // only Exit switches it off
}

TEST_F(StartProgram, BreakWithoutThePauseLeavesTheCursorAfterTheReport) {
  process.inputConsole = false;
  stdinBytes.data = "L\x03";
  EXPECT_EQ(run(runTrainer), 0);
  EXPECT_EQ(process.output, "*Break*");
  // After "Select One: L*Break*", so that what follows does not write over it.
  EXPECT_EQ(display.cursor().row, 10);
  // Columns count from 1: the 13 characters of the prompt with its L and the 7 of the report fill
  // columns 1 to 20.
  EXPECT_EQ(display.cursor().column, 21);
}

TEST_F(StartProgram, RunTimeErrorReportHasMessageAndLocationThenThePause) {
  trainerBody = [](TrainerContext&) {
    // The raising step decides the address in the report: this one gives 0C30:0006, NestingTooDeep
    // gives 0B20:000B.
    raiseRunTimeError(error::kOutOfStringSpace, RaisingStep::AnswerOutOfSpace);
  };
  keys.pause().type("k");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(process.output,
            "\r\nOut of string space in module KEYCLACK at address 0C30:0006\r\n"
            "\r\nHit any key to return to system\r\n");
}

TEST_F(StartProgram, ReportsWithoutTheConsoleHaveNoPause) {
  struct Case {
    bool inputConsole, outputConsole;
  };
  // The pause needs both ends on the console, so the three other combinations must leave it out.
  // Services are new each time round because their output text would otherwise pile up.
  for (Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    StepLog stepLog;
    FakeProcessServices services(stepLog);
    FakeConsoleModes consoleModes(stepLog);
    services.inputConsole = c.inputConsole;
    services.outputConsole = c.outputConsole;
    trainerBody = [](TrainerContext&) {
      raiseRunTimeError(makeErrorCode(0x10, 200), RaisingStep::NestingTooDeep);
    };
    PlatformParts parts{display,       &keys, lock,     stdinBytes,  speaker,
                        speaker.inner, clock, services, consoleModes};
    EXPECT_EQ(startProgram(parts, testTrainer), 0);
    EXPECT_EQ(services.output, "\r\nUnprintable error in module KEYCLACK at address 0B20:000B\r\n");
    EXPECT_EQ(keys.keysTaken(), 0);
  }
}

TEST_F(StartProgram, StartupFailureShowsOnlyItsMessage) {
  // Major 2 is new enough to get a message, but minor 0 is below the required 10.
  process.version = {2, 0};
  bool ran = false;
  trainerBody = [&](TrainerContext&) { ran = true; };
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(process.output, "\r\nRequires DOS 2.10 or later\r\n");
  EXPECT_THAT(log.steps, ElementsAre("write"));  // nothing was taken over yet
  EXPECT_EQ(display.calls().present, 0);
}

TEST_F(StartProgram, PlatformOlderThanTwoReturnsAtOnce) {
  // The major number decides here: a minor of 99 does not lift version 1 to where the message is
  // written.
  process.version = {1, 99};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(process.output, "");
  EXPECT_TRUE(log.steps.empty());
}

TEST_F(StartProgram, RedirectedInputRunningOutEndsWithItsReportAndNoPause) {
  process.inputConsole = false;
  stdinBytes.data = "x\r";  // the menu redraws, then the input ends at the next prompt
  EXPECT_EQ(run(runTrainer), 0);
  EXPECT_EQ(process.output,
            "\r\nInput past end of file in module KEYCLACK at address 0C30:0007\r\n");
  EXPECT_EQ(process.output.find("Hit any key"), std::string::npos);
  EXPECT_EQ(keys.keysTaken(), 0);
}

TEST_F(StartProgram, RedirectedInputCanExit) {
  process.inputConsole = false;
  // Lower case is accepted, and Exit is a normal end, so nothing reaches standard output.
  stdinBytes.data = "e\r";
  EXPECT_EQ(run(runTrainer), 0);
  EXPECT_EQ(process.output, "");
  EXPECT_EQ(display.rowText(10), "                           73 DE QOVRIN");
  EXPECT_FALSE(lock.capsLock);
}

TEST_F(StartProgram, FailingStandardOutputEndsTheReportWithoutHanging) {
  // Three characters get through, which cuts *Break* to *Br. The k stays unread; the one key taken
  // is the Ctrl-C.
  process.failWritesAfter = 3;
  keys.press(characterKey(3)).pause().type("k");
  EXPECT_EQ(run(runTrainer), 0);
  EXPECT_EQ(process.output, "*Br");
  EXPECT_EQ(keys.keysTaken(), 1);  // no pause once the output is gone
  EXPECT_EQ(log.steps.back(), "restoreDeviceErrors");
}

}  // namespace
}  // namespace keyclack
