/*
 * Drives the sequencer through its public calls and checks results both there and in the
 * underlying music sequence, its tracks and its MIDI output. The base fixture gives each test a
 * virtual clock and a sequencer; helpers fill tracks with evenly spaced notes, and advancing the
 * clock also waits for due events to be sent. Host time, tempo and playback state are therefore
 * under the test's control. A derived fixture redirects file access and the main bundle, so
 * loading and exporting work on files the test writes itself. Log captures check the messages that
 * refused operations leave behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicPlayerTimeConversionError.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicPlayer.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTesting.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "tests/VoradEri/SequencerTestSupport.h"
#include "tests/support/AllocatedBytes.h"
#include "tests/support/DenseMIDIFile.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace VoradEri;
using namespace seqtest;
using platform::log::LogCapture;
namespace cm = platform::coremidi;

// Builds the positions and lengths handed to the sequencer. The 60 goes with the value only:
// seconds(beats(4)) is 2 at the sequencer's default 120, so that conversion follows the
// sequencer's tempo, not this one.
Duration beats(double b) {
  return Duration(b, 44100, 60);
}

// The tempo track is not among tracks(), so it is fetched from the sequence. Tempo and time
// signature events both live on it.
MusicTrack tempoTrackOf(const AppleSequencer& sequencer) {
  MusicTrack track;
  MusicSequenceGetTempoTrack(sequencer.sequence(), &track);
  return track;
}

// Reads the loop from the platform track, not from the sequencer's own record, so a test can tell
// when loopEnabled and the track disagree.
MusicTrackLoopInfo loopOf(const MusicTrackManager& track) {
  MusicTrackLoopInfo loop;
  MusicTrackGetProperty(track.internalMusicTrack(), kSequenceTrackProperty_LoopInfo, &loop);
  return loop;
}

// A sequencer on a virtual clock with a MIDI server of its own.
class AppleSequencerTest : public ::testing::Test {
 protected:
  void SetUp() override { cm::testing::resetServer(); }
  void TearDown() override {
    // The sequencer goes first, so its player and tracks are torn down before the MIDI server
    // state is cleared.
    sequencer.reset();
    cm::testing::resetServer();
  }

  // A track of `notes` notes one beat apart, each half a beat long.
  std::shared_ptr<MusicTrackManager> trackWithNotes(int notes, const std::string& name = "T") {
    // The sequencer keeps the manager too, so callers may drop the returned pointer. With n notes
    // the track is n - 0.5 beats long: three notes start at 0, 1 and 2, and the last ends at 2.5.
    auto track = sequencer->newTrack(name);
    for (int i = 0; i < notes; ++i) {
      track->add(static_cast<MIDINoteNumber>(60 + i), 100, beats(i), beats(0.5));
    }
    return track;
  }

  // Waiting after the clock moves keeps a test from checking output before the player has sent
  // what fell due. A failed assertion returns from this helper only; the calling test carries on.
  void advance(double seconds) {
    clock->advance(seconds);
    ASSERT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(sequencer->musicPlayer()));
  }

  // Declared before the sequencer, so the virtual clock is in place when the sequencer is
  // constructed and outlives it on destruction.
  platform::dispatch::ScopedVirtualClock clock;
  std::shared_ptr<AppleSequencer> sequencer = std::make_shared<AppleSequencer>();
};

// --- creation and disposal -----------------------------------------------------------

TEST_F(AppleSequencerTest, ANewSequencerHasOnlyItsTempoTrack) {
  EXPECT_TRUE(sequencer->tracks().empty());
  EXPECT_EQ(sequencer->trackCount(), 0);
  ASSERT_TRUE(sequencer->sequence());
  EXPECT_EQ(sequencer->sequencePointer(), sequencer->sequence());
  // The player must be bound to the sequence the sequencer exposes; otherwise edits to that
  // sequence would not be what is played.
  MusicSequence bound;
  ASSERT_EQ(MusicPlayerGetSequence(sequencer->musicPlayer(), &bound), noErr);
  EXPECT_EQ(bound, sequencer->sequence());
  EXPECT_FALSE(sequencer->loopEnabled());
  LogCapture capture;
  sequencer->debug();
  const auto printed = capture.messages(platform::log::Channel::standardOutput);
  ASSERT_EQ(printed.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // whatever follows the track count is free to change.
  EXPECT_EQ(printed[0].rfind("MusicSequence: 0 tracks", 0), 0u) << printed[0];
}

TEST_F(AppleSequencerTest, DisposalDisposesItsTracksAndSequenceEvenWhilePlaying) {
  // Only the raw track handles are kept. Holding the managers would keep them alive past the
  // reset, and their log lines would not appear.
  const auto a = trackWithNotes(1)->internalMusicTrack();
  const auto b = trackWithNotes(1)->internalMusicTrack();
  const auto sequence = sequencer->sequence();
  // Disposal is tested from the playing state, where the player is still using the sequence and
  // tracks about to be disposed.
  sequencer->play();
  LogCapture capture;
  sequencer.reset();
  // The sequencer's own, and those of its two managers.
  EXPECT_EQ(miditest::logTexts(capture), std::vector<std::string>(3, "deinit:"));
  // A handle whose track has been disposed is refused with a parameter error, so the error shows
  // that the tracks did not outlive the sequencer.
  for (const auto& track : {a, b}) {
    EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, 0, {0xB0, 1, 1, 0}), kAudio_ParamError);
  }
  uint32_t count = 0;
  EXPECT_EQ(MusicSequenceGetTrackCount(sequence, &count), kAudio_ParamError) << "disposed";
}

// --- transport, tempo, length, looping -------------------------------------------------

TEST_F(AppleSequencerTest, PlaysStopsAndPositions) {
  EXPECT_EQ(sequencer->rate(), 1.0);
  // At 60 beats a minute one second is one beat, so clock seconds can be read directly as beats.
  sequencer->setTempo(60);
  sequencer->play();
  EXPECT_TRUE(sequencer->isPlaying());
  advance(1.5);
  EXPECT_DOUBLE_EQ(sequencer->currentPosition().beats, 1.5);
  // The rate scales beats per second and leaves the position alone: 1.5 beats so far plus one
  // second at double rate gives 3.5.
  sequencer->setRate(2);
  EXPECT_EQ(sequencer->rate(), 2);
  advance(1);
  EXPECT_DOUBLE_EQ(sequencer->currentPosition().beats, 3.5);
  sequencer->stop();
  EXPECT_FALSE(sequencer->isPlaying());
  sequencer->setTime(7);
  EXPECT_EQ(sequencer->currentPosition().beats, 7);
  EXPECT_EQ(sequencer->currentPosition().tempo, 60);
  sequencer->rewind();
  EXPECT_EQ(sequencer->currentPosition().beats, 0);
}

TEST_F(AppleSequencerTest, WithoutAPlayerTransportFallsBack) {
  // A second sequencer is used because its player is disposed behind its back. Play must then
  // leave it stopped, and the position must fall back to 0.
  auto lonely = std::make_shared<AppleSequencer>();
  DisposeMusicPlayer(lonely->musicPlayer());
  lonely->play();
  EXPECT_FALSE(lonely->isPlaying());
  EXPECT_EQ(lonely->currentPosition().beats, 0);
}

// Setting the tempo replaces the tempo events with a single one at beat 0, so the event at beat 4
// disappears. Values are held to 10 through 280: 5 becomes 10 and 300 becomes 280. The time
// signature shares the tempo track and must survive both calls.
TEST_F(AppleSequencerTest, SetTempoLeavesOneClampedTempoAndKeepsTimeSignatures) {
  sequencer->addTimeSignatureEvent(0, TimeSignature(3, TimeSignatureBottomValue::four));
  sequencer->addTempoEventAt(90, beats(4));
  sequencer->setTempo(5);
  EXPECT_EQ(sequencer->allTempoEvents(), (std::vector<std::pair<double, double>>{{0, 10}}));
  sequencer->play();
  // Repeated during playback, because the replacement must also work while the player is running.
  sequencer->setTempo(300);
  EXPECT_EQ(sequencer->allTempoEvents(), (std::vector<std::pair<double, double>>{{0, 280}}));
  EXPECT_EQ(sequencer->allTimeSignatureEvents().size(), 1u);
  EXPECT_EQ(sequencer->tempo(), 280) << "the tempo at the position it starts at";
}

TEST_F(AppleSequencerTest, TempoEventsAndLookups) {
  // With no tempo events the lookup answers 120, the default.
  EXPECT_EQ(sequencer->getTempo(3), 120);
  EXPECT_EQ(sequencer->tempo(), 120);
  sequencer->addTempoEventAt(100, beats(0));
  sequencer->addTempoEventAt(140, beats(8));
  sequencer->addTempoEventAt(400, beats(12));
  EXPECT_EQ(sequencer->allTempoEvents(),
            (std::vector<std::pair<double, double>>{{0, 100}, {8, 140}, {12, 280}}));
  // An event applies from its own beat onward: 7.9 still gives 100 while 8 gives 140. The last
  // event holds for later positions, and 400 was clamped to 280 when added. Positions before the
  // first event, and NaN, get the default 120.
  const std::pair<double, double> cases[] = {{-1, 120}, {0, 100},   {7.9, 100},
                                             {8, 140},  {100, 280}, {NAN, 120}};
  for (const auto& [at, bpm] : cases) EXPECT_EQ(sequencer->getTempo(at), bpm) << at;
  // This puts a second event at beat 8 of the tempo track, so the lookup has to pass over an event
  // that carries no tempo.
  sequencer->addTimeSignatureEvent(8, TimeSignature());
  sequencer->setTime(8);
  EXPECT_EQ(sequencer->tempo(), 140) << "a time signature at the same beat does not hide it";
  sequencer->setTime(9);
  EXPECT_EQ(sequencer->tempo(), 140);
}

TEST_F(AppleSequencerTest, LengthIsTheLongestTrackAndSetsEveryTrack) {
  EXPECT_EQ(sequencer->length().beats, 0);
  trackWithNotes(3);
  trackWithNotes(5);
  const Duration length = sequencer->length();
  // The longest track has five notes; its last starts at 4 and lasts half a beat, giving 4.5.
  EXPECT_EQ(length.beats, 4.5);
  EXPECT_EQ(length.tempo, 120);
  // The cut applies to the three-note and the five-note track alike. A note starting exactly at
  // the new end counts as outside it.
  sequencer->setLength(beats(2));
  for (const auto& track : sequencer->tracks()) {
    EXPECT_EQ(track->length(), 2);
    for (const auto& note : track->getMIDINoteData()) {
      EXPECT_LE(note.position.beats + note.duration.beats, 2) << "nothing sounds past the end";
    }
    EXPECT_EQ(track->getMIDINoteData().size(), 2u) << "the notes at 0 and 1; the one at 2 goes";
  }
  // The tempo track is read separately since the loop over tracks() does not reach it; it has to
  // be cut to the same length as the others.
  double tempoLength = 0;
  MusicTrackGetProperty(tempoTrackOf(*sequencer), kSequenceTrackProperty_TrackLength, &tempoLength);
  EXPECT_EQ(tempoLength, 2);
}

TEST_F(AppleSequencerTest, LoopingWritesEveryTrack) {
  const auto track = trackWithNotes(4);
  // Without an argument the loop takes the sequencer's length, here 3 + 0.5 = 3.5 beats. The
  // second loop field stays 0 throughout, so the loop duration alone tells on from off.
  sequencer->enableLooping();
  EXPECT_EQ(loopOf(*track), (MusicTrackLoopInfo{3.5, 0}));
  EXPECT_TRUE(sequencer->loopEnabled());
  sequencer->enableLooping(beats(2));
  EXPECT_EQ(loopOf(*track), (MusicTrackLoopInfo{2, 0}));
  sequencer->disableLooping();
  EXPECT_EQ(loopOf(*track), (MusicTrackLoopInfo{0, 0}));
  EXPECT_FALSE(sequencer->loopEnabled());
  // Toggling starts from the disabled state left above, so the first call turns looping on and the
  // second turns it off.
  sequencer->toggleLoop();
  EXPECT_TRUE(sequencer->loopEnabled());
  sequencer->toggleLoop();
  EXPECT_FALSE(sequencer->loopEnabled());
}

// A loop shorter than the tracks take is refused with a word, and
// loopEnabled keeps saying what the tracks do: on with the loop they had,
// off when they had none.
TEST_F(AppleSequencerTest, ALoopTheTracksRefuseIsLoggedAndNotClaimed) {
  const auto track = trackWithNotes(4);
  LogCapture capture;
  sequencer->enableLooping(beats(1e-6));
  EXPECT_FALSE(sequencer->loopEnabled());
  EXPECT_EQ(loopOf(*track), (MusicTrackLoopInfo{0, 0}));
  ASSERT_EQ(miditest::logTexts(capture).size(), 1u);
  EXPECT_NE(miditest::logTexts(capture)[0].find("refused"), std::string::npos);

  // Now a valid loop is in place first. The refused call must leave its 2 beats untouched and add
  // just one more log line.
  sequencer->enableLooping(beats(2));
  sequencer->enableLooping(beats(1e-6));
  EXPECT_TRUE(sequencer->loopEnabled());
  EXPECT_EQ(loopOf(*track), (MusicTrackLoopInfo{2, 0}));
  EXPECT_EQ(miditest::logTexts(capture).size(), 2u);
}

TEST_F(AppleSequencerTest, QuantizedPositionsAroundThePlayPosition) {
  // Gives the empty track a length of 16 beats without notes, which is what positions wrap around.
  sequencer->newTrack("T")->setLengthSoft(16);
  // One play position with the grid points expected around it, for a grid of one beat.
  struct Case {
    double at, previous, next, nearest;
  };
  // A tie rounds up, so 2.5 goes to 3. At 15.7 the next point would be 16, the end of the
  // sequence, and wraps to 0. At 18.6 the position first wraps to 18.6 - 16 = 2.6 and gives the
  // same answers as 2.6.
  const Case cases[] = {
      {2.6, 2, 3, 3}, {2.4, 2, 3, 2}, {2.5, 2, 3, 3}, {15.7, 15, 0, 0}, {18.6, 2, 3, 3}};
  for (const auto& c : cases) {
    sequencer->setTime(c.at);
    EXPECT_DOUBLE_EQ(sequencer->previousQuantizedPosition(1).beats, c.previous) << c.at;
    EXPECT_DOUBLE_EQ(sequencer->nextQuantizedPosition(1).beats, c.next) << c.at;
    EXPECT_DOUBLE_EQ(sequencer->nearestQuantizedPosition(1).beats, c.nearest) << c.at;
  }
  // A sequencer of length 0 has nothing to wrap around and answers NaN. NaN is unequal even to
  // itself, hence isnan in place of an equality check.
  auto empty = std::make_shared<AppleSequencer>();
  EXPECT_TRUE(std::isnan(empty->currentRelativePosition().beats));
  EXPECT_TRUE(std::isnan(empty->nearestQuantizedPosition(1).beats));
}

TEST_F(AppleSequencerTest, PlaysEveryTrackToTheGlobalOutput) {
  cm::MIDIClientRef client = 0;
  cm::MIDIEndpointRef destination = 0;
  // Guards the received messages, since the receiving block may run on a different thread from the
  // test.
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> received;
  cm::MIDIClientCreateWithBlock("Instrument", &client, {});
  cm::MIDIDestinationCreateWithBlock(
      client, "In", &destination, [&](const cm::MIDIPacketList* list, void*) {
        // Records the first packet of each list, so the expected result has one entry per
        // delivered list.
        const auto* packet = cm::MIDIPacketListFirst(list);
        const auto* data = cm::MIDIPacketGetData(packet);
        std::lock_guard lock(mutex);
        received.emplace_back(data, data + cm::MIDIPacketGetLength(packet));
      });
  trackWithNotes(1);
  sequencer->newTrack("Controls")->addController(7, 100, beats(1), 2);
  sequencer->setGlobalMIDIOutput(destination);
  sequencer->play();
  // At the default 120 beats a minute, 0.6 seconds is 1.2 beats. That covers the note on at 0, the
  // note off at 0.5 and the controller at 1.
  advance(0.6);
  sequencer->stop();
  // Moving the clock on after stopping shows that a stopped player sends nothing more. The flush
  // then lets pending deliveries arrive before the comparison.
  advance(5);
  cm::testing::flush();
  // Nothing may reach the block once the locals it writes to are gone.
  cm::MIDIClientDispose(client);
  std::lock_guard lock(mutex);
  // The two tracks merge in time order. The low half of a status byte is the channel, so the
  // controller on channel 2 arrives as 0xB2.
  EXPECT_EQ(received,
            (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}, {0x80, 60, 0}, {0xB2, 7, 100}}));
}

// --- time signatures ---------------------------------------------------------------------

TEST_F(AppleSequencerTest, TimeSignatureEvents) {
  sequencer->addTempoEventAt(90, beats(0));
  // The final false keeps the time signatures already present. Leaving it out, as the later call
  // at beat 8 does, removes them first.
  sequencer->addTimeSignatureEvent(0, TimeSignature(), 24, 8, false);
  sequencer->addTimeSignatureEvent(4, TimeSignature(6, TimeSignatureBottomValue::eight), 24, 8,
                                   false);
  // Events come in time order: tempo and 4/4 at beat 0, then 6/8 at beat 4. That makes index 2 the
  // 6/8 event.
  const auto events = eventsOf(tempoTrackOf(*sequencer));
  ASSERT_EQ(events.size(), 3u);
  MIDIMetaEvent meta;
  ASSERT_TRUE(MIDIMetaEventFromBytes(events[2].data.data(), events[2].data.size(), &meta));
  // The denominator is stored as a power of two, so 8 is written as 3. The 24 and 8 passed in
  // follow as 0x18 and 0x08.
  EXPECT_EQ(meta, (MIDIMetaEvent{0x58, {0x06, 0x03, 0x18, 0x08}}));
  // A signature takes effect on its own beat, so 3.99 is still 4/4 and 4 is 6/8. A position before
  // the first event also gives 4/4.
  EXPECT_EQ(sequencer->getTimeSignature(3.99).description(), "4/4");
  EXPECT_EQ(sequencer->getTimeSignature(4).description(), "6/8");
  EXPECT_EQ(sequencer->getTimeSignature(-1).description(), "4/4");

  sequencer->addTimeSignatureEvent(8, TimeSignature(3, TimeSignatureBottomValue::four));
  EXPECT_EQ(sequencer->allTimeSignatureEvents(),
            (std::vector<std::pair<double, TimeSignature>>{
                {8, TimeSignature(3, TimeSignatureBottomValue::four)}}));
  EXPECT_EQ(sequencer->allTempoEvents().size(), 1u) << "tempo events stay";
}

TEST_F(AppleSequencerTest, TimeSignaturesWithABadDenominatorAreLeftOut) {
  const auto track = tempoTrackOf(*sequencer);
  // Written straight to the track to get values the sequencer's own call would not produce. The
  // second byte is an exponent: 0 means 1 and 5 means 32, both rejected with a log line each,
  // while 4 means 16 and is kept.
  MusicTrackNewMetaEvent(track, 0, {0x58, {4, 0, 24, 8}});
  MusicTrackNewMetaEvent(track, 1, {0x58, {4, 5, 24, 8}});
  MusicTrackNewMetaEvent(track, 2, {0x58, {7, 4, 24, 8}});
  LogCapture capture;
  const auto events = sequencer->allTimeSignatureEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.description(), "7/16");
  EXPECT_EQ(miditest::logTexts(capture),
            (std::vector<std::string>(2, "Inavlid time signature bottom value")));
}

// --- tracks ---------------------------------------------------------------------------------

TEST_F(AppleSequencerTest, NewAndDeletedTracks) {
  trackWithNotes(1, "A");
  trackWithNotes(1, "B");
  trackWithNotes(1, "C");
  EXPECT_EQ(sequencer->trackCount(), 3);
  LogCapture capture;
  // With three tracks the valid indexes are 0 to 2, so these are the nearest misses on either
  // side. Neither may remove anything.
  sequencer->deleteTrack(-1);
  sequencer->deleteTrack(3);
  EXPECT_EQ(miditest::logTexts(capture),
            (std::vector<std::string>(2, "Can't get track for index")));
  // Removing the middle track moves C from index 2 to index 1, so an index held across a deletion
  // may name another track afterwards.
  sequencer->deleteTrack(1);
  ASSERT_EQ(sequencer->tracks().size(), 2u);
  EXPECT_EQ(sequencer->tracks()[1]->name(), "C");
  EXPECT_EQ(sequencer->trackCount(), 2);
  // Drops the two index messages so that the next check sees only the playback refusal.
  capture.clear();
  sequencer->play();
  sequencer->deleteTrack(0);
  EXPECT_EQ(miditest::logTexts(capture),
            std::vector<std::string>{"Can't delete sequencer track during playback"});
  EXPECT_EQ(sequencer->tracks().size(), 2u);
}

TEST_F(AppleSequencerTest, CopiesOnlyTheNotesOfTracksThatHaveThem) {
  AppleSequencer source;
  // This track holds a controller and no notes, so the copy must skip it rather than create an
  // empty track.
  source.newTrack("Empty")->addController(1, 1, beats(0));
  auto notes = source.newTrack("Notes");
  for (int i = 0; i < 3; ++i) notes->add(60, 100, beats(i * 2), beats(1));
  trackWithNotes(2);  // this sequencer is 1.5 beats long
  sequencer->enableLooping();
  // True keeps the existing length of 1.5 beats. Of the source notes at 0, 2 and 4, only the first
  // starts inside it.
  sequencer->addMusicTrackNoteData(source, true);
  ASSERT_EQ(sequencer->tracks().size(), 2u);
  const auto& copy = sequencer->tracks()[1];
  EXPECT_EQ(copy->name(), "Unnamed");
  EXPECT_EQ(copy->getMIDINoteData().size(), 1u) << "cut at the existing length";
  MusicTrackLoopInfo loop;
  MusicTrackGetProperty(copy->internalMusicTrack(), kSequenceTrackProperty_LoopInfo, &loop);
  EXPECT_EQ(loop.loopDuration, 1.5) << "looping applies to the new track";

  AppleSequencer fresh;
  // False keeps the source's own length, so the three notes arrive unchanged even though this
  // sequencer starts out empty.
  fresh.addMusicTrackNoteData(source, false);
  ASSERT_EQ(fresh.tracks().size(), 1u);
  EXPECT_EQ(fresh.tracks()[0]->getMIDINoteData(), notes->getMIDINoteData());

  sequencer->play();
  LogCapture capture;
  sequencer->addMusicTrackNoteData(source, false);
  EXPECT_EQ(miditest::logTexts(capture),
            std::vector<std::string>{"Can't add tracks during playback"});
}

// --- MIDI files -------------------------------------------------------------------------------

class AppleSequencerFileTest : public AppleSequencerTest {
 protected:
  void SetUp() override {
    AppleSequencerTest::SetUp();
    // Absolute paths used through the file manager are redirected into the temporary folder, so
    // files written under the bundle path do not touch the real one.
    FileManager::defaultManager().setRootDirectory(root.string());
    platform::foundation::Bundle::setMain(
        std::make_shared<platform::foundation::Bundle>("/Applications/Seq.app", std::nullopt));
  }
  void TearDown() override {
    // Undoes the process-wide settings before the base class cleans up, so later tests do not
    // inherit this bundle or root folder.
    platform::foundation::Bundle::setMain(nullptr);
    FileManager::defaultManager().reset();
    AppleSequencerTest::TearDown();
  }
  static void write(const std::string& path, const MIDIBytes& bytes) {
    // The string is built from an iterator range, so zero bytes, common in MIDI files, do not end
    // it early.
    ASSERT_TRUE(FileManager::defaultManager().createFileAtPath(
        path, std::string(bytes.begin(), bytes.end())));
  }
  using FileManager = platform::foundation::FileManager;
  testsupport::TemporaryFolder root{"sequencer"};
};

TEST_F(AppleSequencerFileTest, ExportsAndLoadsStandardMIDIFiles) {
  trackWithNotes(3, "Melody");
  sequencer->newTrack("Controls")->addController(7, 100, beats(1), 2);
  // Set before the tempo on purpose: the signature must outlast the tempo change in order to reach
  // the file.
  sequencer->addTimeSignatureEvent(0, TimeSignature(6, TimeSignatureBottomValue::eight));
  sequencer->setTempo(90);
  const auto data = sequencer->genData();
  ASSERT_TRUE(data);

  const auto loaded = AppleSequencer::fromData(*data);
  ASSERT_EQ(loaded->tracks().size(), 2u);
  // Track names do not survive the round trip: the track made as Melody comes back under the name
  // given to tracks created on loading.
  EXPECT_EQ(loaded->tracks()[0]->name(), "InitializedTrack");
  EXPECT_EQ(loaded->tracks()[0]->getMIDINoteData(), sequencer->tracks()[0]->getMIDINoteData());
  EXPECT_EQ(channelMessagesOf(loaded->tracks()[1]->internalMusicTrack()).size(), 1u);
  const auto tempos = loaded->allTempoEvents();
  ASSERT_EQ(tempos.size(), 1u);
  // At 90 beats a minute a beat lasts 666,666.67 microseconds. Rounded to a whole number, that
  // reads back a little off 90, so exact equality would fail.
  EXPECT_NEAR(tempos[0].second, 90, 1e-3) << "whole microseconds per beat in the file";
  EXPECT_EQ(loaded->getTimeSignature(0).description(), "6/8");
  EXPECT_EQ(loaded->timeResolution(), 480u);

  write("/Applications/Seq.app/Contents/Resources/song.mid", *data);
  // The name is given without extension or folder; the file is found as song.mid in the bundle's
  // resources.
  const auto fromBundle = AppleSequencer::withFilename("song");
  EXPECT_EQ(fromBundle->tracks().size(), 2u);
  auto looped = std::make_shared<AppleSequencer>();
  // Looping is switched on while the sequencer is still empty. After loading, the loop must follow
  // the new length: three notes, ending at 2.5 beats.
  looped->enableLooping();
  looped->loadMIDIFile("song");
  MusicTrackLoopInfo loop;
  MusicTrackGetProperty(looped->tracks()[0]->internalMusicTrack(), kSequenceTrackProperty_LoopInfo,
                        &loop);
  EXPECT_EQ(loop.loopDuration, 2.5) << "loading keeps looping on over the new length";
}

TEST_F(AppleSequencerFileTest, LoadFailuresAreLoggedAndNeverCrash) {
  trackWithNotes(2);
  LogCapture capture;
  // The file lookup fails before any existing track is touched, unlike the data load below, which
  // clears the tracks before parsing.
  sequencer->loadMIDIFile("missing");
  EXPECT_EQ(sequencer->tracks().size(), 1u) << "nothing was loaded, nothing dropped";
  // The data ends partway through the header, so reading it fails.
  sequencer->loadMIDIFileFromData({'M', 'T', 'h', 'd', 0, 0});
  EXPECT_TRUE(sequencer->tracks().empty()) << "the old tracks went before the load failed";
  sequencer->loadMIDIFileFromURL("file:///nowhere.mid");
  // Only the first message is checked by position. The others are searched for, because a failed
  // load may log further lines in between.
  const auto texts = miditest::logTexts(capture);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "No midi file found");
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), "error reading midi data, read status: 1685348671"),
      texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "error reading midi file url: file:///nowhere.mid, read status: -43"),
            texts.end());
}

TEST_F(AppleSequencerFileTest, AddsTheNotesOfAFile) {
  auto other = std::make_shared<AppleSequencer>();
  other->newTrack("N")->add(64, 90, beats(1), beats(1));
  write("/Applications/Seq.app/Contents/Resources/extra.mid", *other->genData());
  trackWithNotes(1);
  // Adding differs from loading: the existing track stays at index 0 and the notes of the file go
  // into a new track after it.
  sequencer->addMIDIFileTracks("extra", false);
  ASSERT_EQ(sequencer->tracks().size(), 2u);
  EXPECT_EQ(sequencer->tracks()[1]->getMIDINoteData().size(), 1u);
}

// The densest file there is: the sequencer holds its events once, though
// each track keeps an init copy to go back to (the value of event i is
// i & 0x7F).
TEST_F(AppleSequencerTest, ALoadedFileIsHeldOnceBesideItsInitCopies) {
  constexpr size_t kEvents = 20'000;
  const auto file = testsupport::denseMIDIFile(kEvents, 96);
  // Another test's thread once made it seem 17 bytes an event (see leastOf).
  std::shared_ptr<AppleSequencer> loaded;
  // The limit is for the whole file, 12 bytes times 20,000 events or 240,000 bytes. It has to
  // cover both the playing track and its init copy.
  const double held = testsupport::leastOf(12.0 * kEvents, [&] {
    // The previous result is freed before the starting count is taken. Otherwise a repeated run
    // would subtract the old sequencer's memory and report too little.
    loaded.reset();
    const auto before = static_cast<double>(testsupport::allocatedBytes());
    loaded = AppleSequencer::fromData(MIDIBytes(file.begin(), file.end()));
    return static_cast<double>(testsupport::allocatedBytes()) - before;
  });
  EXPECT_LT(held / kEvents, 12) << "bytes held per event";
  ASSERT_EQ(loaded->tracks().size(), 1u);
  auto& track = *loaded->tracks()[0];
  const auto messages = channelMessagesOf(track.internalMusicTrack());
  ASSERT_EQ(messages.size(), kEvents);
  for (size_t i = 0; i < kEvents; ++i) {
    // Checks contents as well as size, so a compact form that loses or reorders events would fail.
    // Values wrap after 127: event 128 carries 0 again.
    ASSERT_EQ(messages[i], (MIDIChannelMessage{0xD0, uint8_t(i & 0x7F), 0, 0})) << i;
  }
  EXPECT_EQ(channelMessagesOf(track.initMusicTrack()), messages);
  // The channel messages are compared above; this also compares the event types of the two tracks.
  EXPECT_EQ(typesOf(track.initMusicTrack()), typesOf(track.internalMusicTrack()));

  // The track changes alone, and goes back to its copy.
  track.clear();
  EXPECT_TRUE(channelMessagesOf(track.internalMusicTrack()).empty());
  EXPECT_EQ(channelMessagesOf(track.initMusicTrack()), messages);
  // Resetting copies back from the init track, which has to be intact after the clear for this to
  // work.
  track.resetToInit();
  EXPECT_EQ(channelMessagesOf(track.internalMusicTrack()), messages);
}

// --- time conversion -------------------------------------------------------------------------

TEST_F(AppleSequencerTest, ConvertsSecondsAndBeatsKeepingTheSign) {
  // At the default 120 beats a minute a second is two beats, so -2 seconds is -4 beats.
  EXPECT_EQ(sequencer->duration(-2).beats, -4);
  // Zero seconds comes back as negative zero. An equality check cannot tell it from plain zero, so
  // the sign bit is examined.
  EXPECT_TRUE(std::signbit(sequencer->duration(0).beats));
  EXPECT_EQ(sequencer->duration(3).beats, 6);
  EXPECT_EQ(sequencer->seconds(beats(-4)), -2);
  EXPECT_EQ(sequencer->seconds(beats(4)), 2);
}

TEST_F(AppleSequencerTest, HostTimeConversionsThrowUnlessPlaying) {
  // Caught by hand because the kind of error matters here; EXPECT_THROW checks only the type.
  try {
    sequencer->hostTime(1);
    FAIL() << "no throw";
  } catch (const MusicPlayerTimeConversionError& error) {
    EXPECT_EQ(error.kind(), MusicPlayerTimeConversionError::Kind::musicPlayerIsNotPlaying);
  }
  EXPECT_THROW(sequencer->beats(1), MusicPlayerTimeConversionError);
  sequencer->play();
  const uint64_t host = sequencer->hostTime(4);
  // Host time is a whole number of ticks, so converting back gives beat 4 only within a small
  // tolerance.
  EXPECT_NEAR(sequencer->beats(host), 4, 1e-6);
}

}  // namespace

namespace {

TEST_F(AppleSequencerTest, PlatformRefusalsAreReported) {
  using platform::audio::testing::injectMusicFailure;
  LogCapture capture;
  // Makes the named platform call fail with the given status, reaching error paths that ordinary
  // input would not.
  injectMusicFailure("MusicSequenceFileCreateData", kAudio_ParamError);
  EXPECT_FALSE(sequencer->genData());
  injectMusicFailure("MusicTrackNewMetaEvent", kAudio_ParamError);
  sequencer->addTimeSignatureEvent(0, TimeSignature());
  EXPECT_EQ(miditest::logTexts(capture),
            (std::vector<std::string>{"error creating MusicSequence Data",
                                      "Unable to set time signature"}));
  EXPECT_TRUE(sequencer->allTimeSignatureEvents().empty());

  // Playback must be running first; otherwise hostTime would throw its not-playing error and never
  // reach the injected failure. The platform status must be carried in the error unchanged.
  sequencer->play();
  injectMusicFailure("MusicPlayerGetHostTimeForBeats", -1);
  try {
    sequencer->hostTime(1);
    FAIL() << "no throw";
  } catch (const MusicPlayerTimeConversionError& error) {
    EXPECT_EQ(error.kind(), MusicPlayerTimeConversionError::Kind::osStatus);
    EXPECT_EQ(error.status(), -1);
  }
}

}  // namespace
