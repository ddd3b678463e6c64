/*
 * These tests send MIDI clock messages with chosen time stamps to a tempo listener and check the
 * tempo it works out and whom it tells. Each clock is paired with the stamp stored before it; the
 * interval gives a measurement, which goes through histories and averaging into a number and a
 * text. The same messages drive a clock listener that counts beats and a real-time listener that
 * follows the transport. A time-out, run on a virtual clock, notices when the clocks stop. The
 * last tests take the whole path from a simulated device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "MIDIListenersTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/Listeners/MIDITempoListener.h"
#include "platform/audio/format/HostTime.h"
#include "platform/coremidi/SimulatedDevice.h"
#include "platform/dispatch/Dispatch.h"

using namespace VoradEri;
using namespace listenertest;
using platform::log::LogCapture;
using SRTState = MIDISystemRealTimeListener::SRTState;
namespace dispatch = platform::dispatch;

namespace {

constexpr uint64_t ms25 = 25'000'000;  // 25 ms in ticks of a 1/1 time base

// A tempo listener on a 1/1 time base (one tick a nanosecond) and a virtual
// clock, with one recording tempo observer after its own clock listener.
class MIDITempoListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::setLoggingEnabled(true);
    // With a ratio of 1/1 a stamp is already in nanoseconds, so the expected tempos do not depend
    // on the machine running the test.
    tempo->setTimebaseInfo({1, 1});
    tempo->addObserver(observer);
  }
  // Work still waiting on the main queue is run here, while the fixture's members exist, so it
  // cannot run during the next test.
  void TearDown() override { dispatch::drainMainQueue(); }

  void send(MIDIBytes bytes, std::optional<MIDITimeStamp> stamp = std::nullopt) {
    tempo->receivedMIDISystemCommand(bytes, 3, stamp);
  }
  void clock(std::optional<MIDITimeStamp> stamp) { send({0xF8}, stamp); }

  // Members are built in order and destroyed in reverse, so the virtual clock is in place before
  // the tempo listener is made and outlives it.
  dispatch::ScopedVirtualClock virtualClock;
  std::shared_ptr<MIDITempoListener> tempo = MIDITempoListener::make(0.25, 8);
  std::shared_ptr<RecordingTempoObserver> observer = std::make_shared<RecordingTempoObserver>();
};

}  // namespace

TEST_F(MIDITempoListenerTest, MadeWithItsListenersTimeBaseAndTimeout) {
  // The fixture has already made a listener of its own. The capture starts after that, so the
  // single line comes from this one.
  LogCapture capture;
  auto made = MIDITempoListener::make(0.25, 8);
  EXPECT_EQ(miditest::logTexts(capture), std::vector<std::string>{"MIDI Clock Leader Enabled"});
  ASSERT_TRUE(made->clockListener());
  // Both listeners must share one real-time listener, because the clock listener reads the
  // transport state from it.
  EXPECT_EQ(made->clockListener()->srtListener(), made->srtListener());
  EXPECT_EQ(made->clockListener()->quantumsPerQuarterNote(), 24);
  EXPECT_EQ(made->srtListener()->state(), SRTState::stopped);
  const auto timebase = platform::audio::machTimebaseInfo();
  EXPECT_EQ(made->timebaseInfo().numer, timebase.numer);
  EXPECT_EQ(made->timebaseInfo().denom, timebase.denom);
  EXPECT_EQ(made->bpmAveraging().countLimit, 8);
  EXPECT_EQ(made->tickSmoothing().factor, 0.25);
  // The two smoothing weights add up to one: 1 - 0.25 = 0.75.
  EXPECT_EQ(made->bpmSmoothing().priorDataFactor, 0.75);
  EXPECT_TRUE(made->clockTimeout());
  EXPECT_EQ(made->tempo(), 0);
  EXPECT_EQ(made->tempoString(), "");
  EXPECT_FALSE(made->isIncomingClockActive());
}

TEST_F(MIDITempoListenerTest, TwoClocks25msApartGiveTheTempoAndItsText) {
  // 24 clocks of 25 ms last 600 ms, which is 100 beats a minute. The listener's result lies 0.055
  // above that, here and at the other spacing tested below, and the text is rounded to two
  // decimals.
  clock(1'000'000);
  clock(1'000'000 + ms25);
  EXPECT_DOUBLE_EQ(tempo->tempo(), 100.055);
  EXPECT_EQ(tempo->tempoString(), "100.06");
  EXPECT_EQ(observer->calls(), (std::vector<std::string>{"started", "tempo 100.06 100.055000"}));
  // Once a pair is measured only its later stamp is kept, and it becomes the first of the next
  // pair.
  EXPECT_EQ(tempo->clockEvents(), std::vector<uint64_t>{1'000'000 + ms25});

  clock(1'000'000 + 2 * ms25);
  EXPECT_EQ(observer->calls().size(), 2u) << "the same text tells nobody";
  // The measurement was recorded all the same. Only the notice was left out, because the text had
  // not changed.
  EXPECT_EQ(tempo->bpmAveraging().bpmHistory.size(), 2u);
}

TEST_F(MIDITempoListenerTest, PairsThatCannotGiveATempoGiveNone) {
  struct Case {
    const char* name;
    uint64_t previous;
    uint64_t latest;
    MIDITempoListener::TimebaseInfo timebase;
  };
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  // Each row breaks one step of the calculation. A previous stamp of 0 counts as no stamp. For the
  // stamp that goes back, unsigned subtraction would wrap round to a believable 16 ticks, so the
  // order has to be checked first. Half the 64-bit range times 1000 no longer fits in 64 bits, and
  // a numerator of 0 turns every interval into nothing to divide by.
  const Case cases[] = {
      {"no stamp before", 0, ms25, {1, 1}},
      {"equal stamps", ms25, ms25, {1, 1}},
      {"going back (a wrapped clock)", most - 10, 5, {1, 1}},
      {"nanoseconds past 64 bits", 1, most / 2, {1000, 1}},
      {"no time base", 1'000'000, 1'000'000 + ms25, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener for each row, since a stamp or measurement left from the row before would
    // change the result.
    auto listener = MIDITempoListener::make(0.25, 8);
    auto recording = std::make_shared<RecordingTempoObserver>();
    listener->addObserver(recording);
    listener->setTimebaseInfo(c.timebase);
    listener->receivedMIDISystemCommand({0xF8}, {}, c.previous);
    listener->receivedMIDISystemCommand({0xF8}, {}, c.latest);
    EXPECT_EQ(listener->tempo(), 0);
    EXPECT_EQ(listener->tempoString(), "");
    EXPECT_EQ(recording->calls(), std::vector<std::string>{"started"});
    // The later stamp is kept even when the pair is rejected, so the next clock has something to
    // be measured from.
    EXPECT_EQ(listener->clockEvents(), std::vector<uint64_t>{c.latest});
    EXPECT_TRUE(listener->bpmStats().bpmHistory.empty());
  }
}

TEST_F(MIDITempoListenerTest, AfterAStampThatGoesBackTheNextPairIsMeasuredFromIt) {
  clock(10 * ms25);
  // This stamp is earlier than the stored one, so the pair gives nothing, but it replaces the
  // stored stamp. The next clock is then 3 * 25 - 2 * 25 = 25 ms later and gives a normal result.
  clock(2 * ms25);
  EXPECT_EQ(tempo->tempo(), 0);
  clock(3 * ms25);
  EXPECT_DOUBLE_EQ(tempo->tempo(), 100.055);
}

TEST_F(MIDITempoListenerTest, ClocksWithoutStampsGiveNoTempoButAreCounted) {
  send({0xFA});
  for (int i = 0; i < 3; ++i) {
    clock(std::nullopt);
    // A missing stamp is stored as 0, which the next clock treats as having no predecessor. That
    // is why no tempo ever appears while the beat counting carries on.
    EXPECT_EQ(tempo->clockEvents(), std::vector<uint64_t>{0});
  }
  EXPECT_EQ(tempo->tempoString(), "");
  EXPECT_EQ(tempo->clockListener()->quantumCounter(), 3u);
  EXPECT_EQ(tempo->clockListener()->fourCount(), 1);
}

TEST_F(MIDITempoListenerTest, StopAndStartTrimTheStoredStamps) {
  // Stop empties the store when it holds more than one stamp and leaves a single one alone. Start
  // instead cuts it down to the newest, so {1, 2, 3} becomes {3}.
  tempo->setClockEvents({1, 2});
  send({0xFC});
  EXPECT_TRUE(tempo->clockEvents().empty());
  tempo->setClockEvents({1});
  send({0xFC});
  EXPECT_EQ(tempo->clockEvents(), std::vector<uint64_t>{1});
  tempo->setClockEvents({1, 2, 3});
  send({0xFA});
  EXPECT_EQ(tempo->clockEvents(), std::vector<uint64_t>{3});

  // The one stamp left between clocks survives a Stop: the first clock after
  // Continue is measured against the last one before the Stop.
  tempo->setClockEvents({});
  clock(ms25);
  send({0xFC});
  send({0xFB});
  clock(2 * ms25);
  EXPECT_DOUBLE_EQ(tempo->tempo(), 100.055);
}

TEST_F(MIDITempoListenerTest, EverySystemMessageGoesOnToTheRealTimeListener) {
  auto beats = std::make_shared<RecordingBeatObserver>();
  tempo->clockListener()->addObserver(beats);
  auto srtObserver = std::make_shared<RecordingSRTObserver>();
  tempo->srtListener()->addObserver(srtObserver);
  // Song position, active sensing and an empty message are passed on too, but they do not move the
  // transport, so its observer hears nothing.
  send({0xF2, 0, 0});
  send({0xFE});
  send({});
  EXPECT_TRUE(srtObserver->calls().empty());
  send({0xFA});
  EXPECT_EQ(srtObserver->calls(), std::vector<std::string>{"start playing"});
  clock(ms25);
  // The first clock after Start opens beat 1, and the start notice comes before it. The number
  // after "t" is the clock's own stamp, passed through unchanged.
  EXPECT_EQ(beats->calls(), (std::vector<std::string>{"startReceived", "firstBeat", "beat 1",
                                                      "quantum t25000000 q1 s0 n1", "spp 0"}));
  send({0xFC});
  EXPECT_EQ(tempo->srtListener()->state(), SRTState::paused);
  EXPECT_EQ(beats->calls().back(), "stopReceived");

  // A replaced real-time listener gets the messages; the clock listener keeps
  // reading the state of the one it was made with.
  auto replacement = std::make_shared<MIDISystemRealTimeListener>();
  // The old listener is held here so that it survives being replaced and its state can still be
  // read. It stays paused from the Stop above, which shows that Continue no longer reaches it.
  auto kept = tempo->srtListener();
  tempo->setSrtListener(replacement);
  send({0xFB});
  EXPECT_EQ(replacement->state(), SRTState::playing);
  EXPECT_EQ(kept->state(), SRTState::paused);
}

TEST_F(MIDITempoListenerTest, WithoutATimeoutClocksAreNotProcessed) {
  // Without a time-out the clocks are dropped completely: no stamp is stored, no beat is counted
  // and no observer is told.
  tempo->setClockTimeout(nullptr);
  clock(ms25);
  clock(2 * ms25);
  EXPECT_TRUE(tempo->clockEvents().empty());
  EXPECT_EQ(tempo->clockListener()->quantumCounter(), 0u);
  EXPECT_TRUE(observer->calls().empty());
}

TEST_F(MIDITempoListenerTest, NoticesTheIncomingClockStartingAndStopping) {
  LogCapture capture;
  clock(ms25);
  dispatch::drainMainQueue();
  EXPECT_TRUE(tempo->isIncomingClockActive());
  // Each clock restarts the time-out, so three waits of one second do not add up to it.
  for (int i = 0; i < 3; ++i) {
    virtualClock->advance(1.0);
    dispatch::drainMainQueue();
    // The stamps are 25 ms apart although the clocks arrive a second apart on the virtual clock.
    // The tempo comes from the stamps, not from the time of arrival.
    clock(ms25 * uint64_t(i + 2));
    dispatch::drainMainQueue();
  }
  virtualClock->advance(1.5);
  dispatch::drainMainQueue();
  EXPECT_EQ(observer->calls(), (std::vector<std::string>{"started", "tempo 100.06 100.055000"}));
  // Nothing happened 1.5 s after the last clock, and by 1.61 s the incoming clock is given up, so
  // the limit lies between the two.
  virtualClock->advance(0.11);
  dispatch::drainMainQueue();
  EXPECT_FALSE(tempo->isIncomingClockActive());
  EXPECT_EQ(observer->calls().back(), "leader");
  // The capture began after the fixture's listener was made, so this line was written by the
  // time-out and not at creation.
  EXPECT_TRUE(capture.contains("MIDI Clock Leader Enabled"));

  // A long silence brings no second "leader". The next clock counts as a new start, even without a
  // stamp.
  virtualClock->advance(10);
  dispatch::drainMainQueue();
  clock(std::nullopt);
  EXPECT_EQ(observer->calls(),
            (std::vector<std::string>{"started", "tempo 100.06 100.055000", "leader", "started"}));
}

TEST_F(MIDITempoListenerTest, HistoriesStayBoundedOverALongSteadyClock) {
  const uint64_t ms24 = 24'000'000;
  for (uint64_t i = 1; i <= 1000; ++i) clock(i * ms24);
  // 1000 clocks give 999 measurements, but each history is cut to its own size. The averaging
  // history holds 9, one more than its limit of 8.
  EXPECT_EQ(tempo->bpmStats().bpmHistory.size(), 385u);
  EXPECT_EQ(tempo->bpmStats().bpmStats.size(), 8u);
  EXPECT_TRUE(tempo->bpmStats().lineFn);
  EXPECT_EQ(tempo->bpmAveraging().bpmHistory.size(), 9u);
  EXPECT_EQ(tempo->clockEvents().size(), 1u);
  // 24 clocks of 24 ms last 576 ms, or 104.1667 beats a minute, and the same 0.055 is added on
  // top.
  EXPECT_NEAR(tempo->tempo(), 104.221667, 1e-6) << "a steady clock predicts its own tempo";
  // The text stayed the same over all 1000 clocks, so observers were told only once.
  EXPECT_EQ(observer->calls(), (std::vector<std::string>{"started", "tempo 104.22 104.221667"}));
}

TEST_F(MIDITempoListenerTest, OnceTheLineExistsTheTempoAveragesItsPredictions) {
  // The interval shrinks steadily: the tempo rises from 100 towards 150.
  uint64_t stamp = ms25;
  for (int i = 0; i < 120; ++i) {
    clock(stamp);
    // Each interval is 70 microseconds shorter than the one before. The last one measured, with i
    // = 118, is 25 - 8.26 = 16.74 ms, or about 149 beats a minute.
    stamp += ms25 - uint64_t(i) * 70'000;
  }
  const auto stats = tempo->bpmStats();
  ASSERT_EQ(stats.bpmHistory.size(), 119u);
  ASSERT_TRUE(stats.lineFn);
  EXPECT_GT(stats.lineFn->slope, 0);

  // The same measurements, each predicted at 0.8 of the recent span once a
  // line exists, averaged over the latest 9.
  BPMHistoryStatistics replay;
  BPMHistoryAveraging predictions{{}, 8, {}};
  BPMHistoryAveraging raw{{}, 8, {}};
  for (size_t i = 0; i < stats.bpmHistory.size(); ++i) {
    // The measurement is recorded before the line is used, so each prediction already includes the
    // newest value. Swapping the two steps would shift every prediction by one clock.
    replay.record(stats.bpmHistory[i], stats.actualTimeHistory[i]);
    double value = stats.bpmHistory[i];
    if (replay.lineFn) {
      const double predicted =
          double(replay.timeAt(0.8f)) * replay.lineFn->slope + replay.lineFn->ct;
      // A prediction of zero or below cannot be a tempo, so the measured value is used in its
      // place.
      if (predicted > 0) value = predicted;
    }
    predictions.record(value);
    // The plain average is kept beside the other for comparison. If the two ended up close
    // together, the test could not tell whether the listener uses predictions at all.
    raw.record(stats.bpmHistory[i]);
  }
  EXPECT_DOUBLE_EQ(tempo->tempo(), predictions.results.avg);
  EXPECT_GT(std::abs(tempo->tempo() - raw.results.avg), 0.1);
  EXPECT_EQ(tempo->tempoString(), fmt::format("{:3.2f}", predictions.results.avg));
}

TEST(MIDITempoListener, NeitherItsClockListenerNorItsTimeoutKeepItAlive) {
  auto tempo = MIDITempoListener::make(0.5, 8);
  std::weak_ptr<MIDITempoListener> gone = tempo;
  // Weak pointers watch both objects without keeping them alive, so a cycle between the two would
  // show up as a pointer that has not expired.
  std::weak_ptr<MIDIClockListener> clock = tempo->clockListener();
  tempo->receivedMIDISystemCommand({0xF8}, {}, 1);  // arms the time-out
  // This is the last owner outside the object. If the pending time-out or the clock listener held
  // a strong reference, neither pointer would expire.
  tempo.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(clock.expired());
  // The work queued by the time-out may run after the listener is gone and has to cope with that.
  dispatch::drainMainQueue();
}

// Clocks from a device reach the tempo listener on the MIDI thread while the
// application reads the tempo on the main thread.
class MIDITempoListenerOnTheMIDIThread : public miditest::MIDIWorld {};

TEST_F(MIDITempoListenerOnTheMIDIThread, FollowsADevicesClock) {
  auto device = platform::coremidi::SimulatedDevice::plugIn("Clock");
  flush();
  auto midi = MIDI::create();
  auto tempo = MIDITempoListener::make(0.5, 8);
  auto beats = std::make_shared<RecordingBeatObserver>();
  tempo->clockListener()->addObserver(beats);
  midi->addListener(tempo);
  midi->openInput("Clock");

  std::atomic<bool> reading{true};
  // This thread does nothing but read the text and the beat count while the MIDI thread changes
  // them, so that unguarded access has a chance to show, most clearly under a thread checker.
  std::thread reader([&] {
    while (reading) {
      (void)tempo->tempoString();
      (void)tempo->clockListener()->fourCount();
    }
  });
  // 25 ms in host-clock ticks of the platform's time base.
  const auto timebase = platform::audio::machTimebaseInfo();
  // Nanoseconds are ticks * numer / denom, so going back swaps the two. Multiplying first keeps
  // the integer division from losing digits. With a base of 125/3 the interval is 600000 ticks.
  const uint64_t interval = 25'000'000ull * timebase.denom / timebase.numer;
  device->send({0xFA});
  // The first clock opens beat 1, and 24 clocks later the 25th opens beat 2. One clock fewer and
  // the second beat would not appear.
  for (uint64_t i = 1; i <= 25; ++i) device->send({0xF8}, 1'000'000 + i * interval);
  flush();
  dispatch::drainMainQueue();
  // The reader is stopped and joined before the first check, so no failure can leave it running.
  reading = false;
  reader.join();

  EXPECT_EQ(tempo->tempoString(), "100.06");
  EXPECT_EQ(tempo->srtListener()->state(), SRTState::playing);
  EXPECT_EQ(tempo->clockListener()->quantumCounter(), 25u);
  std::vector<std::string> counted;
  for (const auto& c : beats->calls()) {
    // This asks whether the text begins with "beat", which leaves out "firstBeat" and the quantum
    // lines.
    if (c.rfind("beat", 0) == 0) counted.push_back(c);
  }
  EXPECT_EQ(counted, (std::vector<std::string>{"beat 1", "beat 2"}));
  midi->closeAllInputs();
}

// The whole road under the platform's own time base: the device's clocks are
// stamped by the platform as they leave it, 25 ms apart on the virtual clock,
// which is 100 BPM at 24 clocks a beat.
TEST_F(MIDITempoListenerOnTheMIDIThread, ReadsADeviceAt100BPMFromThePlatformsOwnStamps) {
  for (const bool eventLists : {true, false}) {
    SCOPED_TRACE(eventLists ? "event lists" : "packet lists");
    // Each pass starts from an empty server, so the device and MIDI object of the first pass
    // cannot take part in the second.
    platform::coremidi::testing::resetServer();
    // The system version is set before the MIDI object is made, so the second pass receives older
    // packet lists. Both ways of receiving must keep the stamps intact.
    if (!eventLists) platform::coremidi::setOperatingSystemVersion({10, 15, 0});
    dispatch::ScopedVirtualClock virtualClock;
    auto device = platform::coremidi::SimulatedDevice::plugIn("Clock");
    flush();
    auto midi = MIDI::create();
    auto tempo = MIDITempoListener::make(0.5, 8);
    // The listener must convert with the same time base the platform stamps with, or the tempo
    // would be wrong by that ratio. The test stops here if they differ.
    ASSERT_EQ(tempo->timebaseInfo().numer, platform::audio::machTimebaseInfo().numer);
    midi->addListener(tempo);
    midi->openInput("Clock");
    device->send({0xFA});
    for (int i = 0; i < 48; ++i) {
      device->send({0xF8});  // stamped now
      // Each clock is fully handled before time moves on, so sending and receiving fall at the
      // same virtual moment.
      flush();
      virtualClock->advance(0.025);
    }
    dispatch::drainMainQueue();
    // The tolerance leaves room for the 0.055 seen in the exact tests and for stamps rounded to
    // whole ticks.
    EXPECT_NEAR(tempo->tempo(), 100.0, 0.5);
    midi->closeAllInputs();
  }
}
