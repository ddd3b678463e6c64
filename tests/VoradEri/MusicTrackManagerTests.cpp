/*
 * Tests MusicTrackManager, which edits a track of a music sequence and keeps an init copy to go
 * back to. Most tests write through the manager and read the track back with the platform's own
 * calls, or write with the platform and read through the manager. The fixture owns the sequence
 * and its track, while the manager is given a separate AppleSequencer. Log captures are placed
 * after the setup, so that exact message lists hold only what the calls under test said. Failures
 * forced into the platform calls are global and have to be cleared again before the track is read
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTesting.h"
#include "platform/log/Fatal.h"
#include "tests/VoradEri/SequencerTestSupport.h"

namespace {

using namespace VoradEri;
using namespace seqtest;
using platform::log::LogCapture;

// Tempo 60 makes one beat last one second, and the tests pass beats throughout.
Duration beats(double b) {
  return Duration(b, 44100, 60);
}

// The high half of the status byte is the kind of message and the low half the channel, so 0xB1 is
// a controller on channel 1. Messages with one data byte leave d2 at 0.
MIDIChannelMessage cc(uint8_t status, uint8_t d1, uint8_t d2) {
  return {status, d1, d2, 0};
}

// A manager wrapping an empty track of a sequence the test owns.
class TrackManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NewMusicSequence(&sequence);
    MusicSequenceNewTrack(sequence, &track);
    // The track belongs to the fixture's sequence, not to the sequencer handed over here, so edits
    // made by the manager are visible through track.
    manager = std::make_shared<MusicTrackManager>(track, std::make_shared<AppleSequencer>());
  }
  // The manager is released after this, with the fixture's members, so its destruction must not
  // depend on the track still being there.
  void TearDown() override { DisposeMusicSequence(sequence); }

  MusicSequence sequence;
  MusicTrack track;
  std::shared_ptr<MusicTrackManager> manager;
};

// --- creation, length, emptiness ---------------------------------------------

TEST(MusicTrackManagerCreationTest, NamedManagerHasANamedTrackAndAnEmptyInitTrack) {
  MusicTrackManager manager("Lead");
  ASSERT_TRUE(manager.internalMusicTrack());
  EXPECT_EQ(manager.trackPointer(), manager.internalMusicTrack());
  EXPECT_EQ(manager.initTrackPointer(), manager.initMusicTrack());
  const auto events = eventsOf(manager.internalMusicTrack());
  ASSERT_EQ(events.size(), 1u);
  MIDIMetaEvent meta;
  ASSERT_TRUE(MIDIMetaEventFromBytes(events[0].data.data(), events[0].data.size(), &meta));
  // A track name is stored as a meta event of type 3 whose data is the letters themselves.
  EXPECT_EQ(meta, (MIDIMetaEvent{3, {'L', 'e', 'a', 'd'}}));
  EXPECT_FALSE(manager.isEmpty()) << "the name event counts";
  EXPECT_TRUE(eventsOf(manager.initMusicTrack()).empty());
  uint32_t count = 0;
  MusicSequenceGetTrackCount(manager.sequencer()->sequence(), &count);
  EXPECT_EQ(count, 2u) << "both tracks live in the manager's own sequencer";
}

TEST(MusicTrackManagerCreationTest, WrappingCopiesTheTrackIntoANewInitTrack) {
  MusicSequence sequence;
  NewMusicSequence(&sequence);
  MusicTrack track;
  MusicSequenceNewTrack(sequence, &track);
  MusicTrackNewMIDINoteEvent(track, 1, {0, 60, 100, 0, 1});

  MusicTrackManager named(track, "Bass");
  // The name event is written to the wrapped track before the init copy is taken, which is why the
  // copy holds both the name and the note.
  EXPECT_EQ(typesOf(named.initMusicTrack()),
            (std::vector<MusicEventType>{kMusicEventType_Meta, kMusicEventType_MIDINoteMessage}));
  // The note starts at beat 1 and lasts 1, which puts the end of the track at 2.
  EXPECT_EQ(named.initLength(), 2);

  auto sequencer = std::make_shared<AppleSequencer>();
  MusicTrackManager plain(track, sequencer);
  EXPECT_EQ(plain.name(), "Unnamed");
  EXPECT_EQ(plain.sequencer(), sequencer);
  // The track already has two events from the named manager, and wrapping it without a name adds
  // nothing to it or to the copy.
  EXPECT_EQ(eventsOf(plain.initMusicTrack()).size(), 2u) << "no second name event";
  EXPECT_EQ(eventsOf(track).size(), 2u);
  DisposeMusicSequence(sequence);
}

TEST(MusicTrackManagerCreationTest, WithoutATrackReadsGiveDefaultsAndSay) {
  MusicTrackManager manager(nullptr, std::make_shared<AppleSequencer>());
  LogCapture capture;
  EXPECT_EQ(manager.length(), 0);
  EXPECT_TRUE(manager.isEmpty());
  EXPECT_TRUE(manager.getMIDINoteData().empty());
  manager.addController(1, 2, beats(0));
  EXPECT_FALSE(manager.duplicate());
  EXPECT_FALSE(manager.getRawEventData());
  EXPECT_TRUE(manager.programChangeEvents().empty());
  // Five calls run up to and including duplicate(), yet just three messages come before the deinit
  // line, so some of them give their default without a word. The two debug messages come from
  // getRawEventData() and programChangeEvents().
  EXPECT_EQ(miditest::logTexts(capture),
            (std::vector<std::string>{
                "internalMusicTrack does not exist", "internalMusicTrack does not exist",
                "internalMusicTrack does not exist",
                "deinit:",  // the dropped duplicate's own sequencer
                "debug failed - track doesn't exist", "debug failed - track doesn't exist"}));
}

TEST(MusicTrackManagerCreationTest, WithoutASequenceInitSequenceSaysSo) {
  auto sequencer = std::make_shared<AppleSequencer>();
  // The sequence has to be taken away before the manager is built, since the constructor is what
  // reports it.
  sequencer->setSequence(nullptr);
  LogCapture capture;
  MusicTrackManager manager(nullptr, sequencer);
  EXPECT_EQ(miditest::logTexts(capture), std::vector<std::string>{"Sequence is nil"});
  EXPECT_FALSE(manager.initMusicTrack());
}

// --- writing ---------------------------------------------------------------------

TEST_F(TrackManagerTest, WritesNotesAndChannelMessages) {
  manager->add(60, 100, beats(2), beats(1.0 / 3), 17);
  // Channel 17 does not fit in the four channel bits of a status byte: 17 & 0x0F is 1, giving
  // 0xB1. The note above has a full byte for its channel and keeps 17. The data value 200 also
  // goes through unmasked.
  manager->addController(7, 200, beats(1), 17);
  manager->addAftertouch(60, 50, beats(1), 2);
  manager->addChannelAftertouch(70, beats(1), 3);
  const auto notes = notesOf(track);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (MIDINoteMessage{17, 60, 100, 0, 1.0f / 3})) << "channel kept whole";
  EXPECT_EQ(channelMessagesOf(track),
            (std::vector<MIDIChannelMessage>{cc(0xB1, 7, 200), cc(0xA2, 60, 50), cc(0xD3, 70, 0)}));
}

TEST_F(TrackManagerTest, PitchBendKeepsFourteenBits) {
  // The low seven bits go in the first data byte and the next seven in the second. 8192 is 64 *
  // 128, so it becomes 0x00, 0x40; 16384 needs a fifteenth bit, which is dropped, leaving 0, 0.
  const std::pair<MIDIWord, std::pair<uint8_t, uint8_t>> cases[] = {
      {8192, {0x00, 0x40}}, {16383, {0x7F, 0x7F}}, {0, {0, 0}}, {16384, {0, 0}}};
  for (const auto& [value, bytes] : cases) manager->addPitchBend(value, beats(0), 1);
  manager->resetPitchBend(beats(0), 1);
  const auto messages = channelMessagesOf(track);
  ASSERT_EQ(messages.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(messages[i], cc(0xE1, cases[i].second.first, cases[i].second.second))
        << cases[i].first;
  }
  // Resetting writes the centre value 8192 as one more event; it does not remove the earlier
  // bends.
  EXPECT_EQ(messages[4], cc(0xE1, 0x00, 0x40));
}

TEST_F(TrackManagerTest, SysExIsWrittenWhole) {
  MIDIBytes message(500);
  // The mask keeps the values below 0x80, the range of MIDI data bytes, so the pattern starts over
  // every 128 bytes.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i & 0x7F);
  manager->addSysEx(message, beats(1));
  // An empty message still becomes an event, with a length of zero.
  manager->addSysEx({}, beats(2));
  const auto events = eventsOf(track);
  ASSERT_EQ(events.size(), 2u);
  std::vector<uint8_t> data;
  ASSERT_TRUE(MIDIRawDataFromBytes(events[0].data.data(), events[0].data.size(), &data));
  EXPECT_EQ(data, message);
  ASSERT_TRUE(MIDIRawDataFromBytes(events[1].data.data(), events[1].data.size(), &data));
  EXPECT_TRUE(data.empty());
}

TEST_F(TrackManagerTest, RefusedEventsAreDroppedAndOnlySysExSaysSo) {
  LogCapture capture;
  // Negative and NaN times are refused at insertion. Callers hear of it for SysEx alone, so a
  // dropped note or controller has to be noticed by reading the track.
  manager->add(60, 100, beats(-1), beats(1));
  manager->addController(1, 1, beats(NAN));
  manager->addSysEx({0xF0, 0xF7}, beats(-0.5));
  EXPECT_TRUE(manager->isEmpty());
  EXPECT_EQ(miditest::logTexts(capture), (std::vector<std::string>{"Unable to insert raw midi data"}));
}

TEST_F(TrackManagerTest, ReplacingNotesClearsTheTrackFirst) {
  manager->add(60, 100, beats(0), beats(1));
  manager->addController(1, 1, beats(4));
  // MIDINoteData takes the duration before the position, the other way round from add(). The first
  // note is therefore at 1 for half a beat and the second at 0 for one beat, which gives the times
  // 0 and 1 below. The old controller sat at 4, the very end of the track, where a clear that
  // stops short of its end would miss it.
  manager->replaceMIDINoteData(
      {{62, 90, 2, beats(0.5), beats(1)}, {64, 80, 3, beats(1), beats(0)}});
  EXPECT_EQ(timesOf(track), (std::vector<double>{0, 1})) << "even the event at the end went";
  manager->replaceMIDINoteData({});
  EXPECT_TRUE(manager->isEmpty());
}

// --- clearing, reading, walking ---------------------------------------------------

TEST_F(TrackManagerTest, ClearsByTypeNoteAndRange) {
  MusicTrackNewMetaEvent(track, 0, {3, {'x'}});
  manager->add(60, 100, beats(0), beats(4), 0);
  manager->add(60, 100, beats(0.5), beats(1), 5);
  manager->add(61, 100, beats(1), beats(1), 0);
  manager->addController(60, 1, beats(1));
  // Two SysEx events at the same time stand next to each other, which catches a walk that steps
  // forward after a deletion and so skips the second.
  manager->addSysEx({0xF0, 0xF7}, beats(2));
  manager->addSysEx({0xF0, 0xF7}, beats(2));

  manager->clearSysExEvents();
  EXPECT_EQ(eventsOf(track).size(), 5u) << "both neighbouring sysex events went";
  // Both notes numbered 60 go although they are on channels 0 and 5: the match is on the note
  // number alone.
  manager->clearNote(60);
  EXPECT_EQ(notesOf(track).size(), 1u);
  EXPECT_EQ(channelMessagesOf(track).size(), 1u) << "a controller numbered 60 stays";
  manager->clearMetaEvents();
  EXPECT_EQ(typesOf(track), (std::vector<MusicEventType>{kMusicEventType_MIDINoteMessage,
                                                         kMusicEventType_MIDIChannelMessage}));
  // The arguments are a start and a length, so this covers 0.5 to 1. Both remaining events sit
  // exactly at 1, so the end of the range is cleared too.
  manager->clearRange(beats(0.5), beats(0.5));
  EXPECT_TRUE(manager->isEmpty());
  LogCapture capture;
  // Clearing an empty track is accepted quietly.
  manager->clearRange(beats(0), beats(1));
  EXPECT_TRUE(capture.entries().empty());
}

TEST_F(TrackManagerTest, ClearRangeLeavesNotesThatSoundIntoIt) {
  manager->add(60, 100, beats(0), beats(4));
  manager->add(62, 100, beats(2), beats(1));
  // What counts is where a note starts. The first note sounds all through beats 1 to 3 but starts
  // at 0, so it stays at its full length, while the one starting at 2 goes.
  manager->clearRange(beats(1), beats(2));
  ASSERT_EQ(notesOf(track).size(), 1u);
  EXPECT_EQ(notesOf(track)[0].duration, 4);
  manager->clear();
  EXPECT_TRUE(manager->isEmpty());
}

TEST_F(TrackManagerTest, ReadsNotesInTrackOrder) {
  // The later note is added first, so the order of the result has to come from the track and not
  // from the calls.
  manager->add(64, 80, beats(2.0), beats(0.5), 1);
  manager->add(60, 100, beats(1.0), beats(1), 0);
  manager->addController(1, 1, beats(0));
  const auto notes = manager->getMIDINoteData();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], (MIDINoteData{60, 100, 0, beats(1), beats(1)}));
  EXPECT_EQ(notes[1], (MIDINoteData{64, 80, 1, beats(0.5), beats(2)}));
  EXPECT_EQ(notes[1].position.tempo, 60);
  EXPECT_EQ(notes[1].duration.tempo, 60);
}

TEST_F(TrackManagerTest, AWalkHandlerMayDeleteWhatItVisits) {
  for (double t : {0.0, 1.0, 1.0, 2.0}) manager->addController(1, 1, beats(t));
  std::vector<double> visited;
  MusicTrackManager::iterateMusicTrack(
      track, [&](const MusicEventIterator& it, MusicTimeStamp time, MusicEventType,
                 const void* data, uint32_t, bool& advance) {
        visited.push_back(time);
        if (time == 1) {
          MusicEventIteratorDeleteEvent(it);
          // Deleting leaves the iterator on the following event. Advancing as well would jump over
          // the second event at time 1, and the walk would visit 0, 1, 2 only.
          advance = false;
          EXPECT_EQ(static_cast<const uint8_t*>(data)[0], 0xB0) << "still readable";
        }
      });
  EXPECT_EQ(visited, (std::vector<double>{0, 1, 1, 2}));
  EXPECT_EQ(timesOf(track), (std::vector<double>{0, 2}));
}

// --- length, looping, merging, reset ------------------------------------------------

TEST_F(TrackManagerTest, SetLengthCutsTheTrackAndShortensNotesPastTheEnd) {
  MusicTrackNewMetaEvent(track, 5, {1, {'m'}});
  manager->add(60, 100, beats(0), beats(2), 3);   // ends exactly at the new end
  manager->add(62, 90, beats(1), beats(10), 4);   // passes it
  manager->add(64, 80, beats(1.5), beats(0.25));  // well inside
  manager->add(65, 70, beats(2), beats(1));       // starts at the new end: goes
  // Worked through: the note at 0 ends at 2 and is kept as it is; the one at 1 would last until 11
  // and is cut to 2 - 1 = 1 beat, keeping its channel and velocity; the one at 1.5 ends at 1.75
  // and is untouched.
  manager->setLength(beats(2));
  EXPECT_EQ(manager->length(), 2);
  const auto notes = notesOf(track);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], (MIDINoteMessage{3, 60, 100, 0, 2}));
  EXPECT_EQ(notes[1], (MIDINoteMessage{4, 62, 90, 0, 1}));
  EXPECT_EQ(notes[2], (MIDINoteMessage{0, 64, 80, 0, 0.25}));
  EXPECT_EQ(typesOf(track).size(), 3u) << "the meta event past the end is gone";
}

TEST_F(TrackManagerTest, SetLengthOnAnEmptyTrackWritesOnlyTheLengthAndRefusesNonsense) {
  manager->setLength(beats(8));
  // The length is kept apart from the events, so a track can be 8 beats long and still empty.
  EXPECT_EQ(manager->length(), 8);
  EXPECT_TRUE(manager->isEmpty());
  manager->add(60, 100, beats(1), beats(1));
  LogCapture capture;
  // Bad lengths must be turned away before the track is cut, since the cutting would already have
  // lost the note.
  manager->setLength(beats(-1));
  manager->setLength(beats(NAN));
  EXPECT_EQ(notesOf(track).size(), 1u) << "nothing was lost";
  EXPECT_EQ(miditest::logTexts(capture).size(), 2u);
  // The soft version changes the length alone: the note at beat 1 survives although the track now
  // ends at 0.5.
  manager->setLengthSoft(0.5);
  EXPECT_EQ(manager->length(), 0.5);
  EXPECT_EQ(notesOf(track).size(), 1u);
}

TEST_F(TrackManagerTest, LoopInfoAndDestinations) {
  manager->setLoopInfo(4, 3);
  MusicTrackLoopInfo loop;
  MusicTrackGetProperty(track, kSequenceTrackProperty_LoopInfo, &loop);
  EXPECT_EQ(loop, (MusicTrackLoopInfo{4, 3}));
  LogCapture capture;
  // The low 32 bits of 2^40 are all zero, so narrowing would quietly store 0 loops in place of the
  // 3 set before.
  manager->setLoopInfo(4, int64_t{1} << 40);
  MusicTrackGetProperty(track, kSequenceTrackProperty_LoopInfo, &loop);
  EXPECT_EQ(loop.numberOfLoops, 3) << "an out-of-range count is refused, not narrowed";
  EXPECT_EQ(miditest::logTexts(capture).size(), 1u);
  manager->setDestinationMIDIEndpoint(42);
  uint32_t endpoint = 0;
  MusicTrackGetDestMIDIEndpoint(track, &endpoint);
  EXPECT_EQ(endpoint, 42u);
}

TEST_F(TrackManagerTest, MergesAndDuplicates) {
  manager->add(60, 100, beats(0), beats(1));
  manager->addController(1, 1, beats(1));
  MusicTrackManager other("Other");
  manager->copyAndMergeTo(other);
  // Merging adds to the target and clears nothing there.
  EXPECT_EQ(typesOf(other.internalMusicTrack()).size(), 3u) << "name event kept, two added";
  const auto copy = manager->duplicate();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name(), "Unnamed");
  EXPECT_EQ(notesOf(copy->internalMusicTrack()).size(), 1u);
  // The note ends at 1, so the controller at 1 lies exactly on the track's length; a copy of
  // everything before the end would leave it out.
  EXPECT_EQ(channelMessagesOf(copy->internalMusicTrack()).size(), 1u) << "the event at the end too";
  LogCapture capture;
  MusicTrackManager empty(nullptr, std::make_shared<AppleSequencer>());
  // A target without a track gets one message and no events.
  manager->copyAndMergeTo(empty);
  EXPECT_EQ(miditest::logTexts(capture),
            std::vector<std::string>{"internalMusicTrack does not exist"});
}

TEST_F(TrackManagerTest, ResetBringsBackTheInitCopy) {
  MusicTrackNewMIDINoteEvent(track, 1, {0, 60, 100, 0, 1});
  // The init copy is taken here, after the name event and the note are in place. The controller at
  // 5 and the clearing of the note come later, so a reset has to undo both and bring the length
  // back to 1 + 1 = 2.
  MusicTrackManager wrapped(track, "Keys");
  wrapped.addController(1, 1, beats(5));
  wrapped.clearNote(60);
  wrapped.resetToInit();
  EXPECT_EQ(wrapped.length(), 2);
  EXPECT_EQ(typesOf(track),
            (std::vector<MusicEventType>{kMusicEventType_Meta, kMusicEventType_MIDINoteMessage}));

  MusicTrackManager fresh("Fresh");
  fresh.add(60, 100, beats(0), beats(1));
  // A manager that makes its own track starts with an empty init track, without even the name
  // event, so resetting removes the name from the track as well.
  fresh.resetToInit();
  EXPECT_TRUE(fresh.isEmpty()) << "its init track is empty";
  EXPECT_EQ(fresh.length(), 0);
}

// --- raw events and the debug print ---------------------------------------------------

TEST_F(TrackManagerTest, ListsRawEventsProgramChangesAndPrintsThem) {
  MusicTrack tempo;
  MusicSequenceGetTempoTrack(sequence, &tempo);
  manager->add(60, 100, beats(4), beats(0.5), 1);
  MusicTrackNewMIDIChannelEvent(track, 1, cc(0xB2, 7, 100));
  MusicTrackNewMIDIChannelEvent(track, 0, cc(0xC3, 5, 0));
  MusicTrackNewMetaEvent(track, 0, {0x58, {4, 2, 24, 8}});
  MusicTrackNewMIDIChannelEvent(track, 3, cc(0x70, 1, 1));
  MusicTrackNewUserEvent(track, 2, {1, 2});

  // No match gives an empty list, which differs from the null result when there is no track.
  EXPECT_TRUE(manager->getRawEventData(kMusicEventType_MIDIRawData)->empty());
  EXPECT_EQ(manager->noteData()->size(), 1u);
  EXPECT_EQ(manager->eventData()->size(), 6u);
  // The status 0xC3 splits into a program change on channel 3, and the event lists time, channel
  // and program in that order.
  EXPECT_EQ(manager->programChangeEvents(), (std::vector<MIDIProgramChangeEvent>{{0, 3, 5}}));

  LogCapture capture;
  // Six events make five lines: the message with status 0x70 at beat 3 prints nothing, and the
  // user event gets only the general "MIDI Event" line. Lines follow the track's time order, not
  // the order of insertion. The meta type 88 is 0x58 in decimal.
  manager->debug();
  EXPECT_EQ(
      miditest::logTexts(capture),
      (std::vector<std::string>{
          "MIDI Program Change @ 0.0 - program: 5 - channel: 3",
          "MIDI Meta @ 0.0 - size: 4 - type: 88 - data: 4",
          "MIDI Channel Message @1.0 data1:7 data2:100 status:controllerChange", "MIDI Event @ 2.0",
          "MIDI Note @:4.0 note:60 velocity:100 duration:0.5 channel:1"}));
}

}  // namespace

namespace {

using platform::audio::testing::clearMusicFailures;
using platform::audio::testing::injectMusicFailure;

TEST_F(TrackManagerTest, PlatformRefusalsAreLoggedAndChangeNothing) {
  manager->add(60, 100, beats(0), beats(4));
  manager->addSysEx({0xF0, 0xF7}, beats(1));
  struct Case {
    const char* function;
    std::function<void()> action;
    std::string message;
  };
  // Each case names the platform function to fail, the call that needs it, and the first message
  // expected. isEmpty() and getMIDINoteData() answer as if the track were empty when they get no
  // iterator, although it holds two events, so their answer alone does not prove emptiness.
  const Case cases[] = {
      {"NewMusicSequence", [&] { manager->setLength(beats(1)); },
       "Unable to create temp sequence in setLength"},
      {"MusicSequenceNewTrack", [&] { manager->setLength(beats(1)); },
       "internalMusicTrack does not exist"},
      {"NewMusicEventIterator", [&] { EXPECT_TRUE(manager->isEmpty()); },
       "Unable to create iterator in isEmpty"},
      {"NewMusicEventIterator", [&] { manager->clearNote(60); },
       "Unable to create iterator in clearNote"},
      {"NewMusicEventIterator", [&] { manager->clearSysExEvents(); },
       "Unable to create iterator in clearSysExEvents"},
      {"NewMusicEventIterator", [&] { EXPECT_TRUE(manager->getMIDINoteData().empty()); },
       "Unable to create iterator"},
      {"MusicTrackNewMIDIRawDataEvent",
       [&] {
         manager->addSysEx({0xF0, 0xF7}, beats(2));
       },
       "Unable to insert raw midi data"},
      {"MusicTrackNewMetaEvent", [&] { MusicTrackManager named("Named"); }, "Unable to name Track"},
  };
  for (const auto& c : cases) {
    injectMusicFailure(c.function, kAudio_ParamError);
    LogCapture capture;
    c.action();
    // Cleared before the track is read back, as the helpers below would otherwise run with the
    // failure still in force.
    clearMusicFailures();
    const auto texts = miditest::logTexts(capture);
    ASSERT_FALSE(texts.empty()) << c.message;
    // Only the first message is compared, so a failing call may log more after it.
    EXPECT_EQ(texts[0], c.message);
    // The note still lasts 4 beats after both failed setLength calls, so the temporary sequence
    // and its track must be obtained before the real track is cut.
    EXPECT_EQ(notesOf(track), (std::vector<MIDINoteMessage>{{0, 60, 100, 0, 4}})) << c.message;
    EXPECT_EQ(eventsOf(track).size(), 2u) << c.message;
  }
}

}  // namespace

namespace {

TEST(MusicTrackManagerCreationTest, ANamedManagerWithoutASequenceStopsTheProgram) {
  platform::ThrowingFatalErrors fatal;
  platform::audio::testing::injectMusicFailure("NewMusicSequence", kAudio_ParamError);
  // The exception stands in for the end of the program. EXPECT_THROW lets the test go on even when
  // the check fails, so the injected failure is still cleared for the tests that follow.
  EXPECT_THROW(MusicTrackManager("Lost"), platform::FatalErrorException);
  platform::audio::testing::clearMusicFailures();
}

}  // namespace
