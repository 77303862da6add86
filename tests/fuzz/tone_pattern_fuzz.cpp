// The tone-pattern notation played through the tone output onto the virtual speaker.
//
// Input: the pattern, then up to three string variables, each after a line feed; they are
// registered under the handles 1, 2 and 3 (reference bytes 03 01 00 and so on). Numbers are
// registered under the handles 16 to 22. The pattern is played, and when it succeeds played
// again with the settings it left.
//
// Only errors 5, 7 and 13 may stop a pattern, as the one stop exception; 7 and 13 only where
// a reference was made. The settings left behind are in range. Every element scheduled is one
// of the 84 notes or silence, and lasts at least one tick and less than any element can
// (dotting a note adds less than the note itself). The queue never holds more than its ring has
// room for, and a pattern played in the foreground returns only once the output is no longer busy.
// No wait may find the output stopped (that wait would never end).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "sound/pattern_variables.h"
#include "sound/tone_output.h"
#include "sound/tone_player.h"
#include "tests/fakes/virtual_speaker.h"
#include "tests/fuzz/fuzz_check.h"

namespace keyclack::fuzz {
namespace {

using testing::VirtualSpeaker;

// The ring's 192 bytes hold 38 elements of 5 bytes.
constexpr std::uint16_t kRingElements = ToneOutput::kRingBytes / ToneOutput::kElementBytes;
// The longest element: a length-1 note at tempo 32 is 3000 units, dots add less than as much
// again, and a unit plays as 1.5 ticks.
constexpr std::uint64_t kElementTickBound = 2 * 3000 * 3 / 2;
// Ticks one input may take; a longer pattern is legal but not worth its time here.
constexpr std::uint64_t kTickBudget = 400'000;

struct OverBudget {};

// The virtual speaker with checks on every segment it is given and between its ticks.
class CheckedSpeaker final : public SpeakerDevice, public TickClock {
 public:
  void watch(ToneOutput& output) { output_ = &output; }

  void speakerOn(std::span<const ToneSegment> schedule) override {
    for (const ToneSegment& segment : schedule) check(segment);
    speaker.speakerOn(schedule);
  }
  void speakerOff() override { speaker.speakerOff(); }
  bool extendRun(const ToneSegment& segment) override {
    check(segment);
    return speaker.extendRun(segment);
  }
  void shutdown() override { speaker.shutdown(); }

  std::uint64_t ticksElapsed() override { return speaker.ticksElapsed(); }
  void awaitTick(std::uint64_t tick) override {
    FUZZ_REQUIRE(speaker.runOn(), "a wait with the output stopped would never end");
    if (speaker.ticksRun() >= kTickBudget) throw OverBudget{};
    speaker.awaitTick(tick);
    afterTicks();
  }

  // Runs the output dry, checking every tick.
  void drain() {
    while (speaker.runOn()) {
      if (speaker.ticksRun() >= kTickBudget) throw OverBudget{};
      speaker.step(1);
      afterTicks();
    }
  }

  VirtualSpeaker speaker;
  const std::set<std::uint16_t>* validDivisors = nullptr;
  std::uint64_t elementsScheduled = 0;

 private:
  // Each segment is one element of the queue.
  void check(const ToneSegment& segment) {
    FUZZ_REQUIRE(validDivisors != nullptr && validDivisors->count(segment.divisor) == 1,
                 "divisor %u is neither a note nor silence", segment.divisor);
    const std::uint64_t length = segment.lastTick - segment.firstTick + 1;
    FUZZ_REQUIRE(segment.lastTick >= segment.firstTick && length < kElementTickBound,
                 "an element of %llu ticks", static_cast<unsigned long long>(length));
    ++elementsScheduled;
  }

  void afterTicks() {
    FUZZ_REQUIRE(output_->waitingNotes() <= kRingElements, "%u notes waiting in the queue",
                 output_->waitingNotes());
  }

  ToneOutput* output_ = nullptr;
};

// The divisors of the notes N1 to N84, as the player itself sounds them, and silence.
std::set<std::uint16_t> noteDivisors() {
  std::set<std::uint16_t> divisors{kSilenceDivisor};
  for (int number = 1; number <= 84; ++number) {
    testing::VirtualSound sound;
    sound.player.playPattern("MLN" + std::to_string(number));
    sound.speaker.runUntilStopped();
    const auto tones = sound.speaker.tones();
    FUZZ_REQUIRE(tones.size() == 1, "N%d sounded %zu tones", number, tones.size());
    divisors.insert(tones.front().divisor);
  }
  // A of octave 3, the trainer's note, at 880 Hz.
  FUZZ_REQUIRE(divisors.count(1355) == 1, "no divisor 1355 among the notes");
  return divisors;
}

// The error a pattern raised, if any; no other stop may come out of it.
std::optional<ErrorCode> playOrRaise(TonePlayer& player, std::string_view pattern) {
  try {
    player.playPattern(pattern);
  } catch (const ProgramStop& stop) {
    FUZZ_REQUIRE(stop.kind() == StopKind::RunTimeError, "a pattern ended in stop kind %d",
                 static_cast<int>(stop.kind()));
    return stop.code();
  }
  return std::nullopt;
}

bool mentions(const std::vector<std::string_view>& texts, std::string_view characters) {
  for (std::string_view text : texts) {
    if (text.find_first_of(characters) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace
}  // namespace keyclack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyclack;
  using namespace keyclack::fuzz;
  static const std::set<std::uint16_t> divisors = noteDivisors();

  std::vector<std::string_view> texts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const std::size_t end = rest.find('\n');
    if (texts.size() == 3 || end == std::string_view::npos) {
      texts.push_back(rest);
      break;
    }
    texts.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  PatternVariables variables;
  for (std::size_t i = 1; i < texts.size(); ++i) {
    variables.setString(static_cast<std::uint16_t>(i), texts[i]);
  }
  const double numbers[] = {120, 3.5, 2.5, -1, 64.5, 1e6, std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    variables.setNumber(static_cast<std::uint16_t>(16 + i), numbers[i]);
  }
  const bool references = mentions(texts, "Xx=");
  const bool nesting = mentions(texts, "Xx");

  CheckedSpeaker speaker;
  speaker.validDivisors = &divisors;
  ToneOutput output(speaker, speaker);
  speaker.watch(output);
  TonePlayer player(output, variables);
  output.initToneOutput();
  output.stopOutput();
  player.resetToneSettings();

  try {
    for (int time = 0; time < 2; ++time) {
      const std::optional<ErrorCode> raised = playOrRaise(player, texts[0]);
      if (raised) {
        FUZZ_REQUIRE(*raised == error::kIllegalFunctionCall ||
                         (*raised == error::kOutOfMemory && nesting) ||
                         (*raised == error::kTypeMismatch && references),
                     "a pattern raised error %u", errorNumber(*raised));
        break;
      }
      // Busy on return is for the background only, where even an empty pattern does not wait.
      if (output.outputBusy()) {
        playOrRaise(player, "");
        FUZZ_REQUIRE(output.outputBusy(),
                     "a pattern in the foreground returned with the output "
                     "busy");
      }
      FUZZ_REQUIRE(output.waitingNotes() <= kRingElements, "%u notes waiting in the queue",
                   output.waitingNotes());
    }
    // What the queue held when the pattern returned (or failed) is played now, element by
    // element; the start only matters after a failure, which leaves the output as it was.
    const std::uint64_t started = speaker.elementsScheduled;
    output.startOutput();
    speaker.drain();
    FUZZ_REQUIRE(speaker.elementsScheduled - started <= kRingElements,
                 "%llu elements were in the queue",
                 static_cast<unsigned long long>(speaker.elementsScheduled - started));

    // The settings left behind, even by a failing pattern, are in range: a legato note in
    // them lasts 5 to 3000 units (7 to 4500 ticks) at a note's pitch.
    playOrRaise(player, "ML A");
    speaker.drain();
    const auto tones = speaker.speaker.tones();
    FUZZ_REQUIRE(
        !tones.empty() && tones.back().lengthTicks >= 7 && tones.back().lengthTicks <= 4500,
        "a note in the settings left lasted %llu ticks",
        tones.empty() ? 0ULL : static_cast<unsigned long long>(tones.back().lengthTicks));
  } catch (const OverBudget&) {
    // Legal, but longer than a run is worth; the output is stopped as termination would.
  } catch (const std::exception& e) {
    FUZZ_REQUIRE(false, "exception: %s", e.what());
  }
  output.shutdownToneOutput();
  return 0;
}
