#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "MIDIFileTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFile.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackNoteMap.h"
#include "platform/foundation/FileManager.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace midifiletest;
using platform::log::LogCapture;

TEST(MIDIFileChunkType, OnlyTheTwoExactNamesAreTypes) {
  EXPECT_EQ(midiFileChunkTypeFromData({0x4D, 0x54, 0x72, 0x6B}), MIDIFileChunkType::track);
  EXPECT_EQ(midiFileChunkTypeFromData({0x4D, 0x54, 0x68, 0x64}), MIDIFileChunkType::header);
  EXPECT_FALSE(midiFileChunkTypeFromData({0x4D, 0x54, 0x48, 0x44}));  // "MTHD"
  EXPECT_FALSE(midiFileChunkTypeFromData({0x4D, 0x54, 0x72}));
  EXPECT_EQ(midiFileChunkTypeFromRawValue("MThd"), MIDIFileChunkType::header);
  EXPECT_FALSE(midiFileChunkTypeFromRawValue("mtrk"));
  EXPECT_EQ(rawValue(MIDIFileChunkType::track), "MTrk");
}

TEST(MIDIFileChunk, ConstructorsTakeOneWholeChunkOfTheirType) {
  const MIDIBytes emptyTrack = track({});
  EXPECT_FALSE(MIDIFileTrackChunk::fromData(emptyTrack)) << "8 bytes are not enough";
  auto withByteAfter = join({emptyTrack, {0x00}});
  auto empty = MIDIFileTrackChunk::fromData(withByteAfter);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data().empty());
  EXPECT_EQ(empty->rawData.size(), 8u);
  EXPECT_EQ(empty->timeDivision, 480);

  MIDIBytes tooLong = track({0x00, 0xFF, 0x2F, 0x00});
  tooLong[7] = 5;  // one more than the bytes that follow
  EXPECT_FALSE(MIDIFileTrackChunk::fromData(tooLong));
  EXPECT_FALSE(MIDIFileHeaderChunk::fromData(tooLong));

  const auto hdr = join({header(1, 3, 0x01E0), track({0x00, 0xFF, 0x2F, 0x00})});
  EXPECT_FALSE(MIDIFileTrackChunk::fromData(hdr)) << "a header is not a track";
  auto h = MIDIFileHeaderChunk::fromData(hdr);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rawData.size(), 14u) << "bytes after the chunk are not part of it";
  EXPECT_EQ(h->length(), 6);
  EXPECT_TRUE(h->isValid());
  EXPECT_TRUE(h->isHeader());
  EXPECT_FALSE(h->isTrack());
  EXPECT_EQ(h->format(), 1);
  EXPECT_EQ(h->trackCount(), 3);
  EXPECT_EQ(h->timeDivision(), 0x01E0);

  // A header too short to hold its values reads them as 0.
  auto shortHeader = MIDIFileHeaderChunk::fromData(chunk("MThd", {0x00, 0x01, 0x00}));
  ASSERT_TRUE(shortHeader);
  EXPECT_EQ(shortHeader->trackCount(), 0);
  EXPECT_EQ(shortHeader->timeDivision(), 0);
}

TEST(MIDIFile, FormatZeroHasOneTrackAndNoTempoTrack) {
  const auto file = MIDIFile::fromBytes("one.mid", join({header(0, 1, 480), track(melodyEvents)}));
  EXPECT_EQ(file.chunks.size(), 2u);
  EXPECT_EQ(file.tracks().size(), 1u);
  EXPECT_FALSE(file.tempoTrack());
  EXPECT_EQ(file.format(), 0);
  EXPECT_EQ(file.trackCount(), 1);
  EXPECT_EQ(file.tracks()[0].name(), "Mel");
}

TEST(MIDIFile, FormatOneKeepsTheTempoTrackApart) {
  const auto file = MIDIFile::fromBytes(
      "three.mid", join({header(1, 3, 480), track(tempoEvents), track(melodyEvents),
                         track({0x00, 0xFF, 0x2F, 0x00})}));
  const auto tracks = file.tracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].name(), "Mel");
  EXPECT_FALSE(tracks[1].name());
  ASSERT_TRUE(file.tempoTrack());
  EXPECT_EQ(file.tempoTrack()->name(), "Tempo");
  EXPECT_FLOAT_EQ(file.tempoTrack()->tempo(), 120.0f);
  EXPECT_DOUBLE_EQ(file.tempoTrack()->length(), 1.0);
}

TEST(MIDIFile, TimeDivisionIsReadAsTicksOrFrames) {
  const auto ticks = MIDIFile::fromBytes("t.mid", tuneFile(0x01E0));
  EXPECT_EQ(ticks.timeFormat(), MIDITimeFormat::ticksPerBeat);
  EXPECT_EQ(ticks.ticksPerBeat(), 480);
  EXPECT_FALSE(ticks.framesPerSecond());
  EXPECT_FALSE(ticks.ticksPerFrame());

  const auto frames = MIDIFile::fromBytes("f.mid", tuneFile(0xE728));
  EXPECT_EQ(frames.timeFormat(), MIDITimeFormat::framesPerSecond);
  EXPECT_EQ(frames.framesPerSecond(), 25);
  EXPECT_EQ(frames.ticksPerFrame(), 40);
  EXPECT_FALSE(frames.ticksPerBeat());
  EXPECT_EQ(frames.timeDivision(), 0xE728);
  // Frame-based times have no beat positions.
  EXPECT_FALSE(frames.tracks()[0].events().begin()->positionInBeats);

  const auto none = MIDIFile::fromBytes("n.mid", track(melodyEvents));
  EXPECT_FALSE(none.headerChunk());
  EXPECT_FALSE(none.timeFormat());
  EXPECT_EQ(none.format(), 0);
  EXPECT_EQ(none.timeDivision(), 0);
  EXPECT_EQ(none.tracks().size(), 1u) << "without a header no track is dropped";
  EXPECT_FALSE(none.tempoTrack());
}

TEST(MIDIFile, TracksCountBeatsWithTheHeadersDivision) {
  // 96 ticks per beat: the note-off at 480 ticks is on beat 5, not beat 1.
  const auto file = MIDIFile::fromBytes("96.mid", tuneFile(96));
  const std::vector<MIDIEvent> events = file.tracks()[0].channelEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_DOUBLE_EQ(*events[1].positionInBeats, 5.0);
  EXPECT_DOUBLE_EQ(file.tracks()[0].length(), 10.0);
}

TEST(MIDIFile, ASecondHeaderAfterTheTracksLeavesNoTracks) {
  const auto file = MIDIFile::fromBytes(
      "odd.mid", join({header(0, 1, 480), track(melodyEvents), header(0, 1, 480)}));
  EXPECT_EQ(file.chunks.size(), 3u);
  EXPECT_TRUE(file.trackChunks().empty());
  EXPECT_TRUE(file.tracks().empty());
}

TEST(MIDIFile, ForeignChunksAreSteppedOverAndDamageEndsReadingWithAnError) {
  LogCapture capture;
  const auto file = MIDIFile::fromBytes(
      "x.mid", join({header(0, 1, 480), chunk("XFIH", {1, 2, 3}), track(melodyEvents)}));
  EXPECT_EQ(file.chunks.size(), 2u);
  EXPECT_EQ(file.tracks().size(), 1u);
  EXPECT_TRUE(capture.entries().empty());

  MIDIBytes damaged = join({header(0, 1, 480), track(melodyEvents)});
  damaged.resize(damaged.size() - 1);
  const auto cut = MIDIFile::fromBytes("cut.mid", damaged);
  EXPECT_EQ(cut.chunks.size(), 1u);
  const auto lines = miditest::logLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "cut.mid: no chunk can be read at byte 14 of 49; the rest is ignored");
  EXPECT_EQ(lines[0].category, "general");
  EXPECT_EQ(lines[0].level, platform::log::Level::info);
}

TEST(MIDIFile, ReadsFilesByURLOrPathAndKeepsTheNameOfAnUnreadableOne) {
  const testsupport::TemporaryFolder root("midifile");
  auto& files = platform::foundation::FileManager::defaultManager();
  files.setRootDirectory(root.string());
  const auto bytes = tuneFile();
  ASSERT_TRUE(
      files.createFileAtPath("/Songs/My Tune.mid", std::string(bytes.begin(), bytes.end())));

  const auto byURL = MIDIFile::fromURL("file:///Songs/My%20Tune.mid");
  EXPECT_EQ(byURL.filename, "My Tune.mid");
  EXPECT_EQ(byURL.chunks.size(), 3u);
  EXPECT_EQ(MIDIFile::fromPath("/Songs/My Tune.mid").tracks().size(), 1u);

  const auto missing = MIDIFile::fromPath("/Songs/gone.mid");
  EXPECT_EQ(missing.filename, "gone.mid");
  EXPECT_TRUE(missing.chunks.empty());
  files.reset();
}

// Neither a path that never ends nor one that never answers may hold the
// reader: only regular files within the bound are read, and the refusal says why.
TEST(MIDIFile, ReadsOnlyRegularFilesWithinItsBound) {
  const testsupport::TemporaryFolder root("midifile-kinds");
  auto& files = platform::foundation::FileManager::defaultManager();
  files.setRootDirectory(root.string());
  ASSERT_EQ(::mkfifo((root.path() / "pipe.mid").c_str(), 0600), 0);
  std::filesystem::create_directory(root.path() / "folder.mid");
  std::filesystem::resize_file(
      [&] {
        std::ofstream(root.path() / "huge.mid");
        return root.path() / "huge.mid";
      }(),
      MIDIFile::maximumFileSize + 1);  // sparse: takes no room on the disk
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {"/pipe.mid", "/pipe.mid: is not a regular file"},
      {"/folder.mid", "/folder.mid: is a folder, not a regular file"},
      {"/huge.mid", "/huge.mid: is larger than 67108864 bytes"},
      {"/gone.mid", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture capture;
    const auto file = MIDIFile::fromPath(c.path);
    EXPECT_TRUE(file.chunks.empty());
    EXPECT_EQ(file.filename, c.path.substr(1));
    EXPECT_EQ(miditest::logTexts(capture),
              c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
  files.reset();
  LogCapture capture;
  EXPECT_TRUE(MIDIFile::fromPath("/dev/zero").chunks.empty());
  EXPECT_EQ(miditest::logTexts(capture),
            std::vector<std::string>{"/dev/zero: is not a regular file"});
}

// Every prefix of a good file and a spread of damaged copies must read to an
// end without touching a byte outside the input, whatever the views give.
TEST(MIDIFile, TruncatedAndDamagedFilesNeverReadOutOfBounds) {
  Settings::setLoggingEnabled(false);
  const auto good = tuneFile();
  const auto readEverything = [](const MIDIBytes& bytes) {
    const auto file = MIDIFile::fromBytes("fuzz.mid", bytes);
    size_t seen = 0;
    for (const auto& t : file.tracks()) {
      seen += t.events().toVector().size() + t.metaEvents().toVector().size() +
              t.channelEvents().toVector().size();
      (void)t.name();
      (void)t.length();
    }
    if (auto tempo = file.tempoTrack()) (void)tempo->tempo();
    MIDIFileTrackNoteMap map(file, 0);
    seen += map.noteList().size();
    (void)map.noteSpan();
    (void)map.endOfTrack();
    return std::make_pair(file.chunks.size(), seen);
  };
  struct Case {
    size_t length;
    size_t chunks;
  };
  // Cut inside the header, in the tempo track's chunk header and data, and in
  // the melody's: only whole chunks are kept.
  for (const Case c : {Case{0, 0}, Case{8, 0}, Case{13, 0}, Case{14, 1}, Case{20, 1}, Case{42, 1},
                       Case{43, 2}, Case{60, 2}, Case{78, 2}, Case{79, 3}}) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(readEverything(MIDIBytes(good.begin(), good.begin() + c.length)).first, c.chunks);
  }
  for (size_t n = 0; n <= good.size(); ++n)
    readEverything(MIDIBytes(good.begin(), good.begin() + n));

  // Damaged track data inside whole chunks: lengths that lie, stray bytes.
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    MIDIBytes damaged = good;
    for (int k = 0; k < 3; ++k) damaged[14 + random() % (damaged.size() - 14)] = random() % 256;
    readEverything(damaged);
  }
  const MIDIBytes lyingLengths =
      join({header(0, 1, 480), track({0x00, 0xFF, 0x03, 0x8F, 0xFF, 0xFF, 0x7F, 'a'}),
            track({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF}), track({0x81, 0x80, 0x80}),
            track({0x00, 0x90, 0x3C})});
  EXPECT_EQ(readEverything(lyingLengths).first, 5u);
  Settings::setLoggingEnabled(true);
}
