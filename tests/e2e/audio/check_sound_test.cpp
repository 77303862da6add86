// `keyclack --check-sound` through a private sound server, and without one; and the word at
// the end of a run that found no sound device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/e2e/audio/child_process.h"
#include "tests/e2e/audio/pty_session.h"
#include "tests/e2e/audio/sound_server.h"
#include "tests/e2e/audio/tone_analysis.h"
#include "tests/e2e/terminal/pty_screen.h"

namespace keyclack::e2e {
namespace {

using namespace std::chrono_literals;

// What one run left behind. exitCode is empty when the run was killed at the deadline, so a
// comparison with 0 or 1 fails for a hang as well as for a wrong code.
struct Checked {
  std::optional<int> exitCode;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both streams go to files in the server's folder, so nobody has to drain a pipe while
// runCommand() waits. The server must outlive the call, because its destructor removes that
// folder. The files are truncated each time, so a second run does not read the first one's text.
Checked checkSound(const SoundServer& server, const std::string& backEnd) {
  const std::string out = (server.folder() / "check.out").string();
  const std::string err = (server.folder() / "check.err").string();
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  SpawnOptions options;
  options.argv = {KEYCLACK_BINARY, "--check-sound"};
  options.environment = server.clientEnvironment({"KEYCLACK_AUDIO=" + backEnd});
  options.stdoutFd = outFd;
  options.stderrFd = errFd;
  Checked checked;
  checked.exitCode = runCommand(options, 10s);
  ::close(outFd);
  ::close(errFd);
  checked.out = readFile(out);
  checked.err = readFile(err);
  return checked;
}

class CheckSoundTest : public ::testing::TestWithParam<std::string> {};

// The tone is heard, at the trainer's pitch, and the device is named.
TEST_P(CheckSoundTest, PlaysAToneAndNamesTheDevice) {
  const std::string backEnd = GetParam();
  SoundServer server;
  // The recorder's constructor returns only once samples are arriving, so it has to come before
  // the run, or the start of the tone could be missed. Declared after the server, it is also
  // destroyed before it.
  MonitorRecorder recorder(server);
  const Checked checked = checkSound(server, backEnd);
  ASSERT_EQ(checked.exitCode, 0) << checked.err;
  const std::string device =
      backEnd == "alsa" ? "ALSA's default device (alsa)" : "the sound server (pulse)";
  EXPECT_EQ(checked.out,
            "keyclack: played a tone of 880 Hz for half a second through " + device + "\n");
  EXPECT_EQ(checked.err, "");
  const auto heard = findToneSegments(recorder.recordedUntil(monotonicNowNs()), kMonitorRateHz);
  // Asserted rather than expected, since heard[0] is read next.
  ASSERT_EQ(heard.size(), 1u);
  // 1193182 / 1355 is about 880.58 Hz, which the message gives as 880. The length checked below is
  // 291 ticks of 2048 timer counts: 595968 / 1193182, or about 0.4995 s, the message's half
  // second.
  EXPECT_NEAR(heard[0].frequencyHz, 1193182.0 / 1355, 1.0);
  EXPECT_NEAR(static_cast<double>(heard[0].lengthSamples()),
              291 * 2048.0 * kMonitorRateHz / 1193182, 2.0);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CheckSoundTest, testing::Values("", "alsa"),
                         [](const auto& info) {
                           // GoogleTest refuses an empty name suffix, so an empty parameter needs
                           // a word of its own.
                           return info.param.empty() ? std::string("native") : info.param;
                         });

// No server, and ALSA's default routed to the server that is not there: no device answers.
TEST(CheckSound, NoDeviceAnsweringExitsOneAndSaysWhatWasTried) {
  SoundServer server(SoundServer::Mode::Absent);
  const Checked checked = checkSound(server, "");
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(checked.err,
            "keyclack: no sound device answered (tried the sound server, then ALSA's default "
            "device); KEYCLACK_AUDIO=pulse or =alsa chooses one\n");
}

// A run that found no device goes on silently, and says so once at the end, after the
// terminal is given back.
TEST(NoSound, ARunWithoutADeviceSaysSoAtTheEnd) {
  SoundServer server(SoundServer::Mode::Absent);
  Launch launch;
  launch.program = KEYCLACK_BINARY;
  launch.term = "xterm";
  launch.extraEnvironment = server.clientEnvironment({"LANG=C.UTF-8", "KEYCLACK_AUDIO="});
  PtyScreen screen(launch);
  ASSERT_TRUE(screen.waitFor([](const PtyScreen& s) { return s.row(10) == "Select One:"; }, 10s))
      << screen.dump();
  screen.send("e\r");
  ASSERT_EQ(screen.waitForExit(20s), 0) << screen.dump();
  const std::string word =
      "keyclack: no sound was played: no device answered (tried the sound server, then ALSA's "
      "default device); KEYCLACK_AUDIO=pulse or =alsa chooses one, and keyclack --check-sound "
      "tries it\r\n";
  const std::string& output = screen.output();
  // The escape sequence makes the cursor visible again; wanting the message straight after it, as
  // the last bytes of all, shows that nothing is printed in between or afterwards.
  EXPECT_TRUE(output.ends_with("\x1b[?25h" + word))
      << ::testing::PrintToString(output.substr(output.size() > 300 ? output.size() - 300 : 0));
  // find() gives the first occurrence, so finding it where the closing message starts proves the
  // text appears just once.
  EXPECT_EQ(output.find("keyclack: no sound"), output.size() - word.size());
}

}  // namespace
}  // namespace keyclack::e2e
