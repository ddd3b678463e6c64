#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "MIDIListenersTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/Listeners/MIDIClockListener.h"
#include "VoradEri/MIDI/Listeners/MIDITempoListener.h"

using namespace VoradEri;
using namespace listenertest;
using platform::log::LogCapture;

namespace {

std::vector<std::string> startingWith(const std::vector<std::string>& calls,
                                      const std::string& prefix) {
  std::vector<std::string> found;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
               [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  return found;
}

// The clock listener as a tempo listener makes it, with one recording
// observer; transport messages go to the real-time listener the way the tempo
// listener hands them on.
class MIDIClockListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::setLoggingEnabled(true);
    clock->addObserver(observer);
    observer->clear();
  }
  void transport(MIDIByte message) {
    tempo->srtListener()->receivedMIDISystemCommand({message}, {}, {});
  }
  void clocks(int count, uint64_t firstStamp = 1000) {
    for (int i = 0; i < count; ++i) clock->midiClockBeat(firstStamp + uint64_t(i));
  }

  std::shared_ptr<MIDITempoListener> tempo = MIDITempoListener::make(0.5, 8);
  std::shared_ptr<MIDIClockListener> clock = tempo->clockListener();
  std::shared_ptr<RecordingBeatObserver> observer = std::make_shared<RecordingBeatObserver>();
};

}  // namespace

TEST_F(MIDIClockListenerTest, StartThen25ClocksCountsBeatsAndSongPositions) {
  transport(0xFA);
  clocks(25);
  const auto calls = observer->calls();
  EXPECT_EQ(calls.front(), "startReceived");
  EXPECT_EQ(startingWith(calls, "firstBeat"), std::vector<std::string>{"firstBeat"});
  EXPECT_EQ(startingWith(calls, "beat"), (std::vector<std::string>{"beat 1", "beat 2"}));
  EXPECT_EQ(startingWith(calls, "spp"),
            (std::vector<std::string>{"spp 0", "spp 1", "spp 2", "spp 3", "spp 4"}));
  const auto quanta = startingWith(calls, "quantum");
  ASSERT_EQ(quanta.size(), 25u);
  EXPECT_EQ(quanta[0], "quantum t1000 q1 s0 n1");
  EXPECT_EQ(quanta[6], "quantum t1006 q1 s0 n7") << "told before the song position moves on";
  EXPECT_EQ(quanta[24], "quantum t1024 q2 s3 n25");

  // The order within one clock: beat, first-beat report, count, quantum, song position.
  const std::vector<std::string> firstClock(calls.begin() + 1, calls.begin() + 5);
  EXPECT_EQ(firstClock,
            (std::vector<std::string>{"firstBeat", "beat 1", "quantum t1000 q1 s0 n1", "spp 0"}));
  EXPECT_FALSE(clock->sendStart());
  EXPECT_EQ(clock->quarterNoteQuantumCounter(), 1);
  EXPECT_EQ(clock->sppMIDIBeatQuantumCounter(), 1);
}

TEST_F(MIDIClockListenerTest, QuarterNotesRunToFourAndTheCounterWrapsAtTheLastClock) {
  transport(0xFA);
  std::vector<int> places;
  for (int i = 0; i < 24; ++i) {
    clock->midiClockBeat(0);
    places.push_back(clock->quarterNoteQuantumCounter());
  }
  for (int i = 0; i < 23; ++i) EXPECT_EQ(places[size_t(i)], i + 1);
  EXPECT_EQ(places[23], 0);
  clocks(24 * 4);
  EXPECT_EQ(startingWith(observer->calls(), "beat"),
            (std::vector<std::string>{"beat 1", "beat 2", "beat 3", "beat 4", "beat 1"}));
  EXPECT_EQ(clock->fourCount(), 1);
}

TEST_F(MIDIClockListenerTest, ClocksWhileStoppedOrPausedOnlyCount) {
  for (MIDIByte before : {MIDIByte{0}, MIDIByte{0xFC}}) {
    SCOPED_TRACE(before ? "paused" : "stopped");
    if (before) {
      transport(0xFA);
      clocks(30);
      transport(0xFC);
    }
    const auto fourCount = clock->fourCount();
    const auto spp = clock->sppMIDIBeatCounter();
    const auto sppPlace = clock->sppMIDIBeatQuantumCounter();
    const auto quantum = clock->quantumCounter();
    observer->clear();
    clocks(3);
    EXPECT_EQ(observer->calls().size(), 3u);
    EXPECT_EQ(startingWith(observer->calls(), "quantum").size(), 3u);
    EXPECT_EQ(clock->quantumCounter(), quantum + 3);
    EXPECT_EQ(clock->fourCount(), fourCount);
    EXPECT_EQ(clock->sppMIDIBeatCounter(), spp);
    EXPECT_EQ(clock->sppMIDIBeatQuantumCounter(), sppPlace);
  }
}

TEST_F(MIDIClockListenerTest, ContinueResumesAndReportsItsFirstBeat) {
  transport(0xFA);
  clocks(24 * 2 + 5);  // beat 3 has begun
  transport(0xFC);
  observer->clear();
  transport(0xFB);
  EXPECT_EQ(observer->calls(), std::vector<std::string>{"startReceived continue"});
  clocks(19);  // completes the quarter note
  EXPECT_TRUE(startingWith(observer->calls(), "firstBeat").empty());
  clocks(1);
  EXPECT_EQ(startingWith(observer->calls(), "firstBeat"),
            std::vector<std::string>{"firstBeat continue"});
  EXPECT_EQ(startingWith(observer->calls(), "beat"), std::vector<std::string>{"beat 4"});

  // Start and Continue before the same beat: one report, as a continue.
  observer->clear();
  transport(0xFA);
  transport(0xFB);
  clocks(1);
  EXPECT_EQ(startingWith(observer->calls(), "firstBeat"),
            std::vector<std::string>{"firstBeat continue"});
  EXPECT_EQ(startingWith(observer->calls(), "beat"), std::vector<std::string>{"beat 1"});

  observer->clear();
  transport(0xFC);
  EXPECT_EQ(observer->calls(), std::vector<std::string>{"stopReceived"});
}

TEST_F(MIDIClockListenerTest, StartKeepsTheSongPositionPlaceOfTheSixteenth) {
  transport(0xFA);
  clocks(6);
  EXPECT_EQ(clock->sppMIDIBeatQuantumCounter(), 6);
  transport(0xFA);
  observer->clear();
  clocks(1);
  EXPECT_EQ(startingWith(observer->calls(), "spp"), std::vector<std::string>{"spp 1"});
}

TEST_F(MIDIClockListenerTest, LeaderAndFollowerModesMakeTheNextClockABeat) {
  transport(0xFA);
  clocks(10);
  LogCapture capture;
  clock->midiClockLeaderEnabled();
  clocks(1);
  clock->midiClockFollowerMode();
  clocks(1);
  EXPECT_EQ(startingWith(observer->calls(), "beat"),
            (std::vector<std::string>{"beat 1", "beat 2", "beat 3"}));
  const auto texts = miditest::logTexts(capture);
  EXPECT_EQ(texts[0], "MIDI Clock Leader Enabled");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "MIDI Clock Follower"), texts.end());
}

TEST_F(MIDIClockListenerTest, LogsTransportBeatsAndSixteenths) {
  LogCapture capture;
  transport(0xFA);
  clocks(24 * 3 + 1);
  const auto lines = miditest::logLines(capture);
  std::vector<std::string> texts;
  for (const auto& l : lines) {
    if (l.function != "receivedMIDISystemCommand(_:portID:timeStamp:)") texts.push_back(l.text);
    EXPECT_EQ(l.category, "midi");
  }
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Beat: [Start]");
  EXPECT_EQ(texts[1], "  1");
  EXPECT_EQ(texts[2], "       1");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "     4"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "       13"), 1);
}

TEST_F(MIDIClockListenerTest, ObserversInOrderWithDuplicatesRemovedByIdentity) {
  LogCapture capture;
  auto other = std::make_shared<RecordingBeatObserver>();
  clock->addObserver(other);
  clock->addObserver(observer);
  clock->removeObserver(*observer);
  EXPECT_EQ(clock->observers(), std::vector<std::shared_ptr<MIDIBeatObserver>>{other});
  clock->removeObserver(*observer);
  EXPECT_EQ(miditest::logTexts(capture),
            (std::vector<std::string>{"[MIDIClockListener:addObserver] (2 observers)",
                                      "[MIDIClockListener:addObserver] (3 observers)",
                                      "[MIDIClockListener:removeObserver] (1 observers)",
                                      "[MIDIClockListener:removeObserver] (1 observers)"}));
  clock->clearObservers();
  transport(0xFA);
  clocks(7);
  EXPECT_EQ(clock->sppMIDIBeatCounter(), 1u) << "counting goes on without observers";
  EXPECT_TRUE(other->calls().empty());
}

TEST(MIDIClockListener, FewerThanTwoClocksPerQuarterNoteOrACounterWrittenOutOfRange) {
  auto srt = std::make_shared<MIDISystemRealTimeListener>();
  auto observer = std::make_shared<RecordingBeatObserver>();
  auto single = MIDIClockListener::make(srt, 1, nullptr);
  auto zero = MIDIClockListener::make(srt, 0, nullptr);
  single->addObserver(observer);
  srt->receivedMIDISystemCommand({0xFA}, {}, {});
  for (int i = 0; i < 5; ++i) single->midiClockBeat(0);
  EXPECT_EQ(startingWith(observer->calls(), "beat"),
            (std::vector<std::string>{"beat 1", "beat 2", "beat 3", "beat 4", "beat 1"}));
  zero->midiClockBeat(0);
  zero->midiClockBeat(0);
  EXPECT_EQ(zero->fourCount(), 2);
  EXPECT_EQ(zero->quarterNoteQuantumCounter(), 0);

  auto normal = MIDIClockListener::make(srt, 24, nullptr);
  normal->setQuarterNoteQuantumCounter(200);
  normal->setSppMIDIBeatQuantumCounter(9);
  normal->midiClockBeat(0);
  EXPECT_EQ(normal->quarterNoteQuantumCounter(), 0) << "past the quarter note: wraps at once";
  EXPECT_EQ(normal->sppMIDIBeatQuantumCounter(), 1);
  EXPECT_EQ(normal->sppMIDIBeatCounter(), 1u);
  normal->midiClockBeat(0);
  EXPECT_EQ(normal->fourCount(), 1);
}

TEST(MIDIClockListener, JoinsTheListenersItObservesAndLeavesThemWhenItGoes) {
  auto tempo = MIDITempoListener::make(0.5, 8);
  auto srt = tempo->srtListener();
  std::weak_ptr<MIDIClockListener> made = tempo->clockListener();
  ASSERT_EQ(srt->observers().size(), 1u);
  EXPECT_EQ(srt->observers()[0].get(), made.lock().get());
  ASSERT_EQ(tempo->tempoObservers().size(), 1u);

  auto second = MIDIClockListener::make(srt, 24, tempo);
  EXPECT_EQ(srt->observers().size(), 2u);
  EXPECT_EQ(tempo->tempoObservers().size(), 2u);
  EXPECT_EQ(second->tempoListener(), tempo);
  second.reset();
  EXPECT_EQ(srt->observers().size(), 1u);
  EXPECT_EQ(tempo->tempoObservers().size(), 1u);

  // Writing back the lists as read keeps them from owning the clock listener.
  srt->setObservers(srt->observers());
  tempo->setTempoObservers(tempo->tempoObservers());

  // Neither the tempo listener nor its clock listener keeps the other alive.
  std::weak_ptr<MIDITempoListener> tempoGone = tempo;
  tempo.reset();
  EXPECT_TRUE(tempoGone.expired());
  EXPECT_TRUE(made.expired());
  EXPECT_TRUE(srt->observers().empty());
}

// Clocks arrive on the MIDI thread while the main thread re-enables leader
// mode and the application reads the counters.
TEST(MIDIClockListener, CountersStayConsistentAcrossThreads) {
  auto tempo = MIDITempoListener::make(0.5, 8);
  auto clock = tempo->clockListener();
  auto srt = tempo->srtListener();
  srt->receivedMIDISystemCommand({0xFA}, {}, {});
  Settings::setLoggingEnabled(false);
  clock->midiClockBeat(1);
  std::atomic<bool> done{false};
  std::thread midiThread([&] {
    for (int i = 1; i < 20000; ++i) clock->midiClockBeat(uint64_t(i) + 1);
    done = true;
  });
  while (!done) {
    clock->midiClockLeaderEnabled();
    EXPECT_LT(clock->quarterNoteQuantumCounter(), 24);
    EXPECT_LE(clock->sppMIDIBeatQuantumCounter(), 6);
    const auto four = clock->fourCount();
    EXPECT_TRUE(four >= 1 && four <= 4) << int(four);
  }
  midiThread.join();
  Settings::setLoggingEnabled(true);
  EXPECT_EQ(clock->quantumCounter(), 20000u);
}
