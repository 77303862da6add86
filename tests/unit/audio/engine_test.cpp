// The whole sound path on fake devices and a fake clock: tones written ahead land on their
// exact samples, a tone after a pause starts on its tick, a stop silences what was written
// ahead, the time line follows the device's clock, and a device that fails, answers late or
// not at all leaves the time line where it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sound/tick_time_line.h"
#include "tests/fakes/virtual_speaker.h"
#include "tests/unit/audio/audio_test_fakes.h"
#include "trainer/morse_table.h"

namespace keyclack::testing {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

// The trainer's calls for a text at a tempo: the tempo, then one pattern per character.
std::vector<std::string> patternsFor(int tempo, const std::string& text) {
  std::vector<std::string> patterns{"T" + std::to_string(tempo)};
  for (const char c : text) {
    patterns.emplace_back(c == ' ' ? wordGapPattern() : *patternOfCharacter(c));
  }
  return patterns;
}

// What the tick rules make of those calls: the run ticks of every tone's start and end,
// and of every return of a call, all in one run.
struct Reference {
  std::vector<std::uint64_t> toneStarts, toneEnds, returns;
};

Reference referenceOf(const std::vector<std::string>& patterns) {
  VirtualSound sound;
  Reference reference;
  for (const auto& pattern : patterns) {
    sound.player.playPattern(pattern);
    if (sound.speaker.runOn()) reference.returns.push_back(sound.speaker.runTick() - 1);
  }
  sound.speaker.runUntilStopped();
  for (const auto& tone : sound.speaker.tones()) {
    reference.toneStarts.push_back(tone.startTick - sound.speaker.runStartTick());
    reference.toneEnds.push_back(tone.startTick + tone.lengthTicks - sound.speaker.runStartTick());
  }
  return reference;
}

// The tones in frames from the first onset, against the reference's ticks.
void expectOnTheirSamples(const ToneEdges& heard, const Reference& reference,
                          std::uint32_t rateHz) {
  ASSERT_EQ(heard.onsets.size(), reference.toneStarts.size());
  ASSERT_EQ(heard.ends.size(), reference.toneEnds.size());
  const std::uint64_t origin =
      heard.onsets.front() - exactEdgeSample(reference.toneStarts[0], rateHz);
  for (std::size_t i = 0; i < heard.onsets.size(); ++i) {
    EXPECT_EQ(heard.onsets[i] - origin, exactEdgeSample(reference.toneStarts[i], rateHz))
        << "onset of tone " << i;
    EXPECT_EQ(heard.ends[i] - origin, exactEdgeSample(reference.toneEnds[i], rateHz))
        << "end of tone " << i;
  }
}

void configure(FakeSink& sink, bool rewritable) {
  sink.rewritable = rewritable;
  // Where frames cannot be written over, little silence at a time, as ALSA's sink does.
  if (!rewritable) sink.layoutGiven = {48000, 480, 24000, 240};
}

class WrittenAhead : public ::testing::TestWithParam<bool> {};

// A typed line at the fastest tempo: every tone and every silence on its exact sample, the
// whole line one run written ahead character by character, nothing late and no underrun.
TEST_P(WrittenAhead, EveryToneLandsOnItsTickEdgeSample) {
  SoundRig rig;
  configure(rig.sink(), GetParam());
  const auto patterns = patternsFor(180, "PARIS PARIS");
  for (const auto& pattern : patterns) rig.player.playPattern(pattern);
  rig.output.waitUntilStopped();
  rig.pass(200 * kMs);

  ToneEdges edges;
  edges.feed(rig.sink().tape);
  const Reference reference = referenceOf(patterns);
  expectOnTheirSamples(edges, reference, 48000);
  EXPECT_EQ(rig.sink().lateWrites, 0u);
  EXPECT_EQ(rig.sink().underrunCount, 0u);
  EXPECT_EQ(rig.engine.counters().deviceOpens, 1u);
  // Written ahead as the schedule grows, not tick by tick: far fewer steps than ticks.
  EXPECT_LT(rig.engine.counters().steps, reference.toneEnds.back() / 10);
}

// After a pause, with silence written ahead (the device lingers) or with the device closed,
// the next tone starts within 20 ms of being asked for, and the time line puts its tick 0
// exactly where it is heard.
TEST_P(WrittenAhead, AToneQueuedAfterAPauseStartsOnItsTick) {
  for (const std::int64_t pause : {500 * kMs, 3 * kSecond}) {
    SoundRig rig;
    configure(rig.sink(), GetParam());
    const auto e = *patternOfCharacter('E');
    rig.player.playPattern("T180");
    rig.player.playPattern(e);
    rig.output.waitUntilStopped();
    rig.pass(pause);

    SinkPosition asked;
    rig.sink().position(asked);
    if (!rig.engine.counters().deviceLive) asked.heardFrames = 0;  // a fresh stream's first
    rig.player.playPattern(e);  // returns as its next-to-last rest's last tick falls
    SinkPosition returned;
    rig.sink().position(returned);
    rig.output.waitUntilStopped();
    rig.pass(200 * kMs);

    ToneEdges edges;
    edges.feed(rig.sink().tape);
    ASSERT_FALSE(edges.onsets.empty());
    const std::uint64_t onset = edges.onsets.back();
    EXPECT_GE(onset, asked.heardFrames);
    EXPECT_LE(onset - asked.heardFrames, 960u) << "more than 20 ms after the pause";
    // Returned as its tick fell: one sample after the tick's edge was heard.
    const std::uint64_t tick = referenceOf({"T180", std::string(e)}).returns.at(0);
    EXPECT_EQ(returned.heardFrames, onset + exactEdgeSample(tick, 48000) + 1) << "pause " << pause;
    EXPECT_EQ(rig.sink().lateWrites, 0u);
  }
}

// A stop in the middle of a long tone silences it at once: what was written ahead of it is
// written over, or dropped, and never heard.
TEST_P(WrittenAhead, StoppingTheOutputDropsWhatWasWrittenAhead) {
  SoundRig rig;
  configure(rig.sink(), GetParam());
  ToneEdges heard;
  rig.sink().onHeard = [&](std::uint64_t frame, std::int16_t sample) { heard.feed(frame, sample); };
  rig.player.playPattern("T45 O3 L1 ML A");  // a whole note: over two seconds
  rig.pass(300 * kMs);
  SinkPosition stopped;
  rig.sink().position(stopped);
  rig.output.stopOutput();
  rig.pass(2 * kSecond);

  ASSERT_EQ(heard.onsets.size(), 1u);
  ASSERT_EQ(heard.ends.size(), 1u);
  EXPECT_GE(heard.ends[0], stopped.heardFrames);
  EXPECT_LE(heard.ends[0], stopped.heardFrames + rig.sink().rewriteGuardFrames);
  EXPECT_EQ(rig.sink().lateWrites, 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, WrittenAhead, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "Rewritable" : "WrittenInOrder";
                         });

class Drift : public ::testing::TestWithParam<double> {};

// A sound card runs up to about 100 ppm off the system clock. Over a simulated hour of
// sending at the fastest tempo on one 200 ppm off: every tone on its exact sample, what is
// written ahead no larger at the end than at the start, and every call returning as its tick
// is heard, although the device and the clock part by 720 ms.
TEST_P(Drift, AnHourOnADeviceOffTheClockKeepsTheTimeLineOnTheDevice) {
  constexpr std::uint32_t kRate = 8000;  // an hour of frames to check, not of rendering
  SoundRig rig;
  rig.sink().keepTape = false;
  rig.sink().ppm = GetParam();
  rig.sink().layoutGiven = {kRate, 200, 16000, 3200};
  rig.sink().rewriteGuardFrames = 64;
  ToneEdges heard;
  rig.sink().onHeard = [&](std::uint64_t frame, std::int16_t sample) { heard.feed(frame, sample); };

  const auto cycle = patternsFor(180, "PARIS ");
  const Reference once = referenceOf(cycle);
  const std::vector<std::string> characters(cycle.begin() + 1, cycle.end());
  const std::uint64_t cycleTicks = [&] {
    VirtualSound sound;
    for (const auto& pattern : cycle) sound.player.playPattern(pattern);
    sound.speaker.runUntilStopped();
    return sound.speaker.runTick() - 1;  // the stop tick: where a next cycle would begin
  }();

  const std::int64_t start = rig.clock.ns;
  rig.player.playPattern(cycle[0]);
  std::vector<std::uint64_t> heardAtReturn;
  std::uint64_t aheadEarly = 0, aheadLate = 0;
  std::int64_t lastReturnNs = start;
  int cycles = 0;
  for (; rig.clock.ns - start < 3600 * kSecond; ++cycles) {
    for (const auto& pattern : characters) {
      rig.player.playPattern(pattern);
      SinkPosition at;
      rig.sink().position(at);
      heardAtReturn.push_back(at.heardFrames);
      lastReturnNs = rig.clock.ns;
      const std::uint64_t ahead = rig.sink().writtenFrames() - at.heardFrames;
      const std::int64_t elapsed = rig.clock.ns - start;
      if (elapsed < 300 * kSecond) aheadEarly = std::max(aheadEarly, ahead);
      if (elapsed > 3300 * kSecond) aheadLate = std::max(aheadLate, ahead);
    }
  }
  rig.output.waitUntilStopped();
  rig.pass(kSecond);

  // Every tone of every cycle on its sample, counted from the first.
  ASSERT_EQ(heard.onsets.size(), once.toneStarts.size() * cycles);
  const std::uint64_t origin = heard.onsets.front();
  std::uint64_t wrongOnsets = 0;
  for (int c = 0; c < cycles; ++c) {
    for (std::size_t i = 0; i < once.toneStarts.size(); ++i) {
      const std::uint64_t tick = c * cycleTicks + once.toneStarts[i];
      wrongOnsets +=
          heard.onsets[c * once.toneStarts.size() + i] - origin != exactEdgeSample(tick, kRate);
    }
  }
  EXPECT_EQ(wrongOnsets, 0u);
  // Each call returned as its tick was heard, to within one frame; the clock alone would
  // have put the last of them this far off.
  std::uint64_t worstReturn = 0;
  for (std::size_t k = 0; k < heardAtReturn.size(); ++k) {
    const std::uint64_t tick =
        (k / characters.size()) * cycleTicks + once.returns[k % characters.size()];
    const std::uint64_t due = origin + exactEdgeSample(tick, kRate) + 1;
    worstReturn = std::max(
        worstReturn, heardAtReturn[k] > due ? heardAtReturn[k] - due : due - heardAtReturn[k]);
  }
  EXPECT_LE(worstReturn, 1u);
  const double clockFrames = static_cast<double>(lastReturnNs - start) * kRate / 1e9;
  EXPECT_GT(std::abs(clockFrames - static_cast<double>(heardAtReturn.back())), 5000.0)
      << "the device did not run off the clock";
  EXPECT_LE(aheadLate, aheadEarly + kRate / 100);
  EXPECT_EQ(rig.sink().underrunCount, 0u);
  EXPECT_EQ(rig.sink().lateWrites, 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, Drift, ::testing::Values(200.0, -200.0),
                         [](const auto& info) { return info.param > 0 ? "Fast" : "Slow"; });

// The calls' returns on the fake clock, for a run whose device behaves in `setUp`'s way and
// is then upset by `during` after the first call that sounds.
struct Trouble {
  std::vector<std::int64_t> returnsNs;
  std::vector<ToneEdges> streams;  // what each stream the device opened was heard to play
  AudioCounters counters;
};

Trouble sendThrough(const std::vector<std::string>& patterns,
                    const std::function<void(FakeSink&)>& setUp,
                    const std::function<void(SoundRig&)>& during) {
  SoundRig rig;
  setUp(rig.sink());
  Trouble trouble;
  rig.sink().keepTape = false;
  FakeSink& sink = rig.sink();
  rig.sink().onHeard = [&](std::uint64_t frame, std::int16_t sample) {
    trouble.streams.resize(static_cast<std::size_t>(sink.opens));
    trouble.streams.back().feed(frame, sample);
  };
  const std::int64_t start = rig.clock.ns;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    rig.player.playPattern(patterns[i]);
    trouble.returnsNs.push_back(rig.clock.ns - start);
    if (i == 1 && during) during(rig);
  }
  rig.output.waitUntilStopped();
  rig.pass(300 * kMs);
  trouble.counters = rig.engine.counters();
  return trouble;
}

// Every tone heard is whole, as long as one of the tones sent: a device that joins a run
// starts at a tone, never in its middle.
void expectWholeTones(const ToneEdges& heard, const Reference& reference) {
  std::uint64_t shortest = ~0ull, longest = 0;
  for (std::size_t i = 0; i < reference.toneStarts.size(); ++i) {
    const std::uint64_t frames = exactEdgeSample(reference.toneEnds[i], 48000) -
                                 exactEdgeSample(reference.toneStarts[i], 48000);
    shortest = std::min(shortest, frames);
    longest = std::max(longest, frames);
  }
  ASSERT_FALSE(heard.onsets.empty());
  for (std::size_t i = 0; i < heard.ends.size(); ++i) {
    const std::uint64_t frames = heard.ends[i] - heard.onsets[i];
    EXPECT_TRUE(frames + 1 >= shortest && frames <= longest + 1)
        << "tone " << i << " of " << frames << " frames";
  }
}

// However the device fails, the calls return where the time line puts them when nothing
// goes wrong, to within a few frames.
void expectSameReturns(const Trouble& trouble, const Trouble& calm) {
  ASSERT_EQ(trouble.returnsNs.size(), calm.returnsNs.size());
  for (std::size_t i = 0; i < calm.returnsNs.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(trouble.returnsNs[i]), static_cast<double>(calm.returnsNs[i]),
                0.2 * kMs)
        << "call " << i;
  }
}

TEST(DeviceTrouble, AFailureMidRunGoesOnOnTheClockAndTheDeviceRejoinsAtATone) {
  const auto patterns = patternsFor(120, "SOS");
  const Trouble calm = sendThrough(patterns, [](FakeSink&) {}, {});
  const Trouble failed = sendThrough(
      patterns, [](FakeSink&) {},
      [](SoundRig& rig) {
        rig.sink().stepsToOpen = 3;  // the new stream opens a few steps later
        rig.sink().fail();
      });
  expectSameReturns(failed, calm);
  EXPECT_EQ(failed.counters.deviceFailures, 1u);
  EXPECT_EQ(failed.counters.joins, 1u);
  // The first stream was cut by the failure; the one that joined afterwards plays whole tones.
  ASSERT_EQ(failed.streams.size(), 2u);
  expectWholeTones(failed.streams.back(), referenceOf(patterns));
}

// A device that stops playing without saying so holds the time line no longer than a
// moment: the calls due meanwhile return at most that late, and the later ones on time.
TEST(DeviceTrouble, ADeviceThatHangsSilentlyHoldsTheTimeLineOnlyAMoment) {
  const auto patterns = patternsFor(120, "SOS");
  const Trouble calm = sendThrough(patterns, [](FakeSink&) {}, {});
  const Trouble hung = sendThrough(
      patterns, [](FakeSink&) {}, [](SoundRig& rig) { rig.sink().hang(); });
  ASSERT_EQ(hung.returnsNs.size(), calm.returnsNs.size());
  for (std::size_t i = 0; i < calm.returnsNs.size(); ++i) {
    EXPECT_GE(hung.returnsNs[i], calm.returnsNs[i] - kMs / 5) << "call " << i;
    EXPECT_LE(hung.returnsNs[i], calm.returnsNs[i] + SpeakerEngine::kStillMs * kMs) << "call " << i;
  }
  EXPECT_NEAR(static_cast<double>(hung.returnsNs.back()),
              static_cast<double>(calm.returnsNs.back()), 0.2 * kMs);
  EXPECT_GE(hung.counters.deviceFailures, 1u);
}

// The same with a device that holds little and takes nothing more once it hangs, as ALSA does
// through a frozen server: its line is not held by what was written, and the calls return
// exactly as they would have.
TEST(DeviceTrouble, ADeviceThatHangsFullLeavesTheTimeLineAsItWas) {
  // Short characters: several calls return while the hung device is still taken to play.
  const auto patterns = patternsFor(120, "EEEEEEEE");
  const auto small = [](FakeSink& sink) {
    sink.rewritable = false;
    sink.layoutGiven = {48000, 480, 4320, 240};
    sink.bufferFrames = 4800;
  };
  const Trouble calm = sendThrough(patterns, small, {});
  const Trouble hung = sendThrough(patterns, small, [](SoundRig& rig) { rig.sink().hang(); });
  expectSameReturns(hung, calm);
  EXPECT_GE(hung.counters.deviceFailures, 1u);
}

TEST(DeviceTrouble, NoDeviceRunsOnTheClockFromWhenItWasAskedForAndIsAskedAgainAtIntervals) {
  const auto patterns = patternsFor(120, "SOS");
  const Trouble calm = sendThrough(patterns, [](FakeSink&) {}, {});
  const Trouble absent =
      sendThrough(patterns, [](FakeSink& sink) { sink.answer = SinkState::Refused; }, {});
  expectSameReturns(absent, calm);
  EXPECT_TRUE(absent.streams.empty());
  // Asked again while the run is on, so that a server that comes back is used at once, but
  // no more often than the retry interval, never at every step.
  const double runMs = static_cast<double>(calm.returnsNs.back()) / kMs;
  EXPECT_GE(absent.counters.deviceFailures, 2u);
  EXPECT_LE(static_cast<double>(absent.counters.deviceFailures),
            runMs / SpeakerEngine::kRetryWhileRunMs + 8);
  EXPECT_LT(absent.counters.steps, 4 * absent.counters.deviceFailures + 40);
}

// A server that does not answer its opening: the run waits for it only a moment, then
// starts on the clock from when it was asked for; once the server answers, the device joins
// at the next tone.
TEST(DeviceTrouble, AnOpeningAnsweredLateJoinsTheRunWithoutMovingIt) {
  const auto patterns = patternsFor(120, "SOS");
  const Trouble calm = sendThrough(patterns, [](FakeSink&) {}, {});
  const Trouble late = sendThrough(patterns, [](FakeSink& sink) { sink.stepsToOpen = 20; }, {});
  expectSameReturns(late, calm);
  EXPECT_EQ(late.counters.joins, 1u);
  const Reference reference = referenceOf(patterns);
  ASSERT_EQ(late.streams.size(), 1u);
  EXPECT_LT(late.streams[0].onsets.size(), reference.toneStarts.size());
  expectWholeTones(late.streams[0], reference);
}

// A device that joins the run and says where it plays only a second later, as a far server
// does: it is kept fed with silence until then, never runs dry, and then plays the rest of
// the run's tones whole.
TEST(DeviceTrouble, AJoiningDeviceThatSaysLateWhereItPlaysIsKeptFedMeanwhile) {
  const auto patterns = patternsFor(120, "SOS");
  const Trouble calm = sendThrough(patterns, [](FakeSink&) {}, {});
  const Trouble far = sendThrough(patterns,
                                  [](FakeSink& sink) {
                                    sink.stepsToOpen = 20;
                                    sink.quietForNs = kSecond;
                                  },
                                  {});
  expectSameReturns(far, calm);
  EXPECT_EQ(far.counters.joins, 1u);
  EXPECT_EQ(far.counters.underruns, 0u);
  ASSERT_EQ(far.streams.size(), 1u);
  expectWholeTones(far.streams[0], referenceOf(patterns));
}

// A device that says at first that it has played 20 ms more, or less, than it has, and that
// it has not settled: taken for one that slipped, when it settles or before, it would be
// opened again and lose tones. Whether it takes the run from its start or joins it on the
// clock, it plays every tone whole on one stream, and the calls return as they would have.
TEST(DeviceTrouble, ADeviceThatSaysItPlaysBeforeItDoesIsNotTakenAtItsWordUntilItSettles) {
  const auto patterns = patternsFor(120, "SOS");
  const Reference reference = referenceOf(patterns);
  const Trouble calm = sendThrough(patterns, [](FakeSink&) {}, {});
  for (const auto& [opensAfter, framesOff] :
       {std::pair{0, 960}, {20, 960}, {0, -960}, {20, -960}}) {
    // Named again, since clang 14 cannot capture a structured binding.
    const int stepsToOpen = opensAfter;
    const int earlyFrames = framesOff;
    SCOPED_TRACE(::testing::Message()
                 << "opened after " << stepsToOpen << " looks, " << earlyFrames << " frames off");
    const Trouble early = sendThrough(patterns,
                                      [&](FakeSink& sink) {
                                        sink.stepsToOpen = stepsToOpen;
                                        sink.earlyForNs = 600 * kMs;
                                        sink.earlyFrames = earlyFrames;
                                      },
                                      {});
    EXPECT_EQ(early.counters.deviceFailures, 0u);
    ASSERT_EQ(early.streams.size(), 1u);
    expectWholeTones(early.streams[0], reference);
    if (stepsToOpen == 0) {
      expectOnTheirSamples(early.streams[0], reference, 48000);
    } else {
      expectSameReturns(early, calm);
    }
  }
}

// An answer of where the device plays read some milliseconds after the step began, as by
// an audio thread held up on a loaded machine, says how far it had played by then, not by
// the step's time: taken at the step's time it would put the device ahead of its line, and
// the device would be opened again as one that slipped.
TEST(DeviceTrouble, AnAnswerReadLateInAStepIsNotTakenForASlip) {
  const auto patterns = patternsFor(120, "SOS");
  const Reference reference = referenceOf(patterns);
  const Trouble late = sendThrough(patterns,
                                   [](FakeSink& sink) {
                                     sink.lateEvery = 3;
                                     sink.lateAnswerNs = 10 * kMs;
                                   },
                                   {});
  EXPECT_EQ(late.counters.deviceFailures, 0u);
  ASSERT_EQ(late.streams.size(), 1u);
  expectOnTheirSamples(late.streams[0], reference, 48000);
}

// A server that answers within the moment a fresh start waits, at whichever of the engine's
// looks the answer comes (the one that opens it, the next one in the same step, or a later
// step): the device plays the whole run from its first tone, each on its sample, and no
// tone is left to the clock.
TEST(DeviceTrouble, AnOpeningAnsweredWithinTheWaitTakesTheWholeRun) {
  const auto patterns = patternsFor(120, "SOS");
  const Reference reference = referenceOf(patterns);
  for (const int looks : {0, 1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "answered after " << looks << " looks");
    const Trouble quick =
        sendThrough(patterns, [&](FakeSink& sink) { sink.stepsToOpen = looks; }, {});
    EXPECT_EQ(quick.counters.joins, 0u);
    ASSERT_EQ(quick.streams.size(), 1u);
    expectOnTheirSamples(quick.streams[0], reference, 48000);
  }
}

TEST(DeviceLife, LingersAfterARunThenClosesAndSleeps) {
  SoundRig rig;
  rig.player.playPattern("T180");
  rig.player.playPattern(*patternOfCharacter('E'));
  rig.output.waitUntilStopped();
  rig.pass(kSecond);
  EXPECT_TRUE(rig.engine.counters().deviceLive) << "kept a while for a run that follows";
  const std::uint64_t stepsLingering = rig.engine.counters().steps;
  rig.pass(kSecond);
  EXPECT_FALSE(rig.engine.counters().deviceLive);
  EXPECT_EQ(rig.sink().closes, 1);
  EXPECT_LT(rig.engine.counters().steps - stepsLingering, 10u) << "silence written in long runs";
  EXPECT_EQ(rig.deadline, -1) << "idle: nothing to wake for";
}

// The mailbox's one race: the trainer thread growing a run while the audio thread ends it
// where its schedule ends. Whichever is first wins, and the other learns it.
TEST(Mailbox, AGrowthAndAClosingOfTheSameRunCannotBothWin) {
  const std::vector<ToneSegment> first{{0, 9, 1355}};
  for (const bool closeFirst : {true, false}) {
    SpeakerMailbox mailbox;
    mailbox.beginRun(first, 0);
    const RunControl control = mailbox.control();
    ASSERT_EQ(control.endTick, 10u);
    if (closeFirst) {
      EXPECT_TRUE(mailbox.closeRun(control.generation, 10));
      EXPECT_FALSE(mailbox.extendRun({10, 19, 18}));
    } else {
      EXPECT_TRUE(mailbox.extendRun({10, 19, 18}));
      EXPECT_FALSE(mailbox.closeRun(control.generation, 10));
      EXPECT_EQ(mailbox.control().endTick, 20u);
    }
  }
  SpeakerMailbox mailbox;
  mailbox.beginRun(first, 0);
  EXPECT_TRUE(mailbox.closeIfPast(10)) << "tick 10 itself may still take more";
  EXPECT_FALSE(mailbox.closeIfPast(11));
  EXPECT_FALSE(mailbox.extendRun({10, 19, 18}));
}

}  // namespace
}  // namespace keyclack::testing
