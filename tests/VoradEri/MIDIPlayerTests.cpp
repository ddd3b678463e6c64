/*
 * These tests load Standard MIDI Files built in memory into a player and check the length,
 * looping, position and routing of its tracks. The fixture places the files in an application
 * bundle inside a temporary folder, and the player finds them there by resource name. The tracks
 * themselves are read through a collection wrapped around the player, so the tests see what each
 * setting did to every track. A virtual clock stands in for real time where playback has to
 * advance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "MIDIFileTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/MIDI/AVAudioSequencerCollection.h"
#include "VoradEri/MIDI/MIDIPlayer.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TemporaryFolder.h"

using namespace VoradEri;
using namespace midifiletest;
using platform::audio::AVAudioEngine;
using platform::audio::AVBeatRange;
using platform::foundation::FileManager;
using platform::log::LogCapture;

namespace {

// The end-of-track delta is written as a variable-length number of three bytes, seven bits each,
// with the top bit set on all but the last. For 8 beats, 3840 ticks become 0x80 0x9E 0x00, since
// 3840 = 30 * 128. Three bytes hold at most 2097151 ticks, so this works up to 4369 beats.
MIDIBytes trackOfBeats(int beats) {
  // 480 ticks per beat: a note at 0, the end of track after `beats` beats.
  const auto ticks = static_cast<uint32_t>(beats * 480);
  return track({0x00, 0x90, 0x3C, 0x64, static_cast<uint8_t>(0x80 | (ticks >> 14)),
                static_cast<uint8_t>(0x80 | ((ticks >> 7) & 0x7F)),
                static_cast<uint8_t>(ticks & 0x7F), 0xFF, 0x2F, 0x00});
}

// An application bundle with the resource "song.mid" (tracks of 8, 16 and 12
// beats) and a damaged "broken.mid", on a disk of the test's own.
class MIDIPlayerTest : public ::testing::Test {
 protected:
  // The root directory must be redirected before anything is written, or the files would not land
  // in the temporary folder.
  void SetUp() override {
    FileManager::defaultManager().setRootDirectory(root_.string());
    // The header announces four tracks, and the first holds nothing but its end mark. In this
    // format 1 file it serves as the tempo track and is not among the player's tracks, so the
    // tests count three.
    const auto song = join({header(1, 4, 480), track({0x00, 0xFF, 0x2F, 0x00}), trackOfBeats(8),
                            trackOfBeats(16), trackOfBeats(12)});
    write("/Applications/Player.app/Contents/Resources/song.mid", song);
    // Only the four letters of the header chunk, with no length or content after them, so that
    // parsing has to fail.
    write("/Applications/Player.app/Contents/Resources/broken.mid", {'M', 'T', 'h', 'd'});
    platform::foundation::Bundle::setMain(
        std::make_shared<platform::foundation::Bundle>("/Applications/Player.app", std::nullopt));
  }
  // The main bundle and the default file manager are shared by the whole process. Left as they
  // are, they would leak into later tests.
  void TearDown() override {
    platform::foundation::Bundle::setMain(nullptr);
    FileManager::defaultManager().reset();
  }
  static void write(const std::string& path, const MIDIBytes& bytes) {
    // A failed assertion leaves only this function. The set-up carries on, but the test is marked
    // as failed.
    ASSERT_TRUE(FileManager::defaultManager().createFileAtPath(
        path, std::string(bytes.begin(), bytes.end())));
  }
  static std::vector<std::shared_ptr<platform::audio::AVMusicTrack>> tracksOf(
      const MIDIPlayer& player) {
    // The tracks are copied out as shared pointers, so they can be used after the local collection
    // is gone.
    const AVAudioSequencerCollection collection(player);
    return {collection.begin(), collection.end()};
  }

  testsupport::TemporaryFolder root_{"midiplayer"};
  std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
};

}  // namespace

TEST_F(MIDIPlayerTest, LoadsItsResourceAndLoopsAllTracksOverTheLongest) {
  MIDIPlayer player(engine, "song");
  ASSERT_EQ(tracksOf(player).size(), 3u);
  EXPECT_EQ(player.tempo(), 120.0);
  EXPECT_FALSE(player.loopEnabled());
  // The length is that of the longest track: 16 out of 8, 16 and 12.
  const Duration length = player.length();
  EXPECT_DOUBLE_EQ(length.beats, 16);
  EXPECT_EQ(length.tempo, 120.0);
  EXPECT_EQ(length.sampleRate, Settings::sampleRate());

  // Without an argument the loop covers the full length for every track, so the 8-beat track also
  // repeats only every 16 beats and stays aligned with the others.
  player.enableLooping();
  for (const auto& track : tracksOf(player)) {
    EXPECT_TRUE(track->isLoopingEnabled());
    EXPECT_EQ(track->loopRange(), (AVBeatRange{0, 16}));
  }
  EXPECT_TRUE(player.loopEnabled());

  // Looping is on at this point, so three toggles go off, on, off.
  player.toggleLoop();
  player.toggleLoop();
  player.toggleLoop();
  for (const auto& track : tracksOf(player)) EXPECT_FALSE(track->isLoopingEnabled());
  EXPECT_FALSE(player.loopEnabled());
  EXPECT_EQ(tracksOf(player)[0]->loopRange(), (AVBeatRange{0, 16})) << "ranges stay";

  // Setting the length changes each track's length and loop range but leaves looping switched off.
  player.setLength(Duration(4));
  for (const auto& track : tracksOf(player)) {
    EXPECT_DOUBLE_EQ(track->lengthInBeats(), 4);
    EXPECT_EQ(track->loopRange(), (AVBeatRange{0, 4}));
    EXPECT_FALSE(track->isLoopingEnabled());
  }
  // The given range is used as it is, even though the tracks are now only 4 beats long.
  player.enableLooping(6);
  EXPECT_EQ(tracksOf(player)[2]->loopRange(), (AVBeatRange{0, 6}));
}

TEST_F(MIDIPlayerTest, PositionsAsDurations) {
  platform::dispatch::ScopedVirtualClock clock;
  MIDIPlayer player(engine, "song");
  player.setLength(Duration(4));
  // The position may lie past the end. The loop position is the remainder: 10 beats over a length
  // of 4 leave 2. The duration returned carries a tempo of 60, not the file's 120.
  player.setCurrentPositionInBeats(10);
  EXPECT_DOUBLE_EQ(player.currentPosition().beats, 10);
  EXPECT_EQ(player.currentPosition().tempo, 60.0);
  EXPECT_DOUBLE_EQ(player.currentLoopPosition().beats, 2);

  engine->start();
  // Without this, playback would go on from beat 10.
  rewind(player);
  player.play();
  clock->advance(1);  // at the file's default 120 BPM
  EXPECT_DOUBLE_EQ(player.currentPosition().beats, 2);
  EXPECT_DOUBLE_EQ(player.currentLoopPosition().beats, 2);

  // A remainder by zero has no meaning, so a length of zero has to give position 0.
  player.setLength(Duration(0));
  EXPECT_EQ(player.currentLoopPosition().beats, 0) << "nothing to loop over";
}

TEST_F(MIDIPlayerTest, RoutesEveryTrack) {
  MIDIPlayer player(engine, "song");
  auto sampler = std::make_shared<platform::audio::AVAudioUnit>();
  player.setDestinationAudioUnit(sampler);
  for (const auto& track : tracksOf(player)) EXPECT_EQ(track->destinationAudioUnit(), sampler);
  player.setDestinationMIDIEndpoint(77);
  for (const auto& track : tracksOf(player)) EXPECT_EQ(track->destinationMIDIEndpoint(), 77u);
}

TEST_F(MIDIPlayerTest, FailuresAreLoggedAndKeepTheSequence) {
  LogCapture capture;
  // A name with no resource behind it gives a usable player with no tracks and length 0. Looping
  // can still be switched on and is reported as on.
  MIDIPlayer missing(engine, "nothing");
  EXPECT_TRUE(tracksOf(missing).empty());
  EXPECT_DOUBLE_EQ(missing.length().beats, 0);
  missing.enableLooping();
  EXPECT_TRUE(missing.loopEnabled());
  EXPECT_TRUE(capture.entries().empty()) << "a missing resource is not an error";

  MIDIPlayer player(engine, "song");
  // Three separate failures, each adding one log line in this order: a damaged resource, bytes
  // that are not a MIDI file, and playing while the engine has not been started.
  player.loadMIDIFile("broken");
  player.sequence({0x00, 0x01});
  player.play();
  EXPECT_EQ(miditest::logTexts(capture),
            (std::vector<std::string>{
                "failed to load MIDI into sequencer",
                "cannot load from data The operation couldn\u2019t be completed. (OSStatus error "
                "1685348671.)",
                "Could not start the sequencer"}));
  // A failed load must not discard the sequence loaded before it.
  EXPECT_EQ(tracksOf(player).size(), 3u);
  EXPECT_FALSE(player.isPlaying());

  // A successful load replaces the old tracks instead of adding to them. In a format 0 file no
  // track is set aside for the tempo, so its single track counts.
  player.sequence(join({header(0, 1, 480), trackOfBeats(2)}));
  EXPECT_EQ(tracksOf(player).size(), 1u);
}

TEST(AVAudioSequencerCollection, ViewsTheTracksInOrder) {
  platform::audio::AVAudioSequencer sequencer(std::make_shared<AVAudioEngine>());
  const AVAudioSequencerCollection empty(sequencer);
  EXPECT_EQ(empty.count(), 0);
  EXPECT_EQ(empty.begin(), empty.end());
  // An index out of range gives a null pointer, both here and at 3 below, so callers can test the
  // result.
  EXPECT_EQ(empty[0], nullptr);

  // The load returns an error on failure and nothing on success, hence the assertion for false.
  ASSERT_FALSE(sequencer.loadFromData(
      join({header(0, 3, 480), trackOfBeats(1), trackOfBeats(2), trackOfBeats(3)})));
  const AVAudioSequencerCollection collection(sequencer);
  EXPECT_EQ(collection.count(), 3);
  EXPECT_EQ(collection.startIndex(), 0);
  EXPECT_EQ(collection.endIndex(), 3);
  // index() gives the position after the one passed in, so 1 leads to 2.
  EXPECT_EQ(collection.index(1), 2);
  std::vector<double> lengths;
  for (const auto& track : collection) lengths.push_back(track->lengthInBeats());
  EXPECT_EQ(lengths, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(collection[1], sequencer.tracks()[1]);
  EXPECT_EQ(collection[3], nullptr);
  sequencer.setCurrentPositionInBeats(5);
  rewind(sequencer);
  EXPECT_EQ(sequencer.currentPositionInBeats(), 0);
}
