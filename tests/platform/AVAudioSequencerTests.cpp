#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/audio/music/AVAudioSequencer.h"
#include "platform/dispatch/Clock.h"
#include "tests/support/AllocatedBytes.h"
#include "tests/support/DenseMIDIFile.h"
#include "tests/support/TemporaryFolder.h"

using namespace platform::audio;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes chunk(const char* type, const Bytes& data) {
  Bytes out(type, type + 4);
  const auto n = static_cast<uint32_t>(data.size());
  out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes header(int format, int tracks, uint16_t division) {
  return chunk("MThd",
               {0, uint8_t(format), 0, uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)});
}

// Tempo 100 BPM (600,000 µs), end at beat 1 of 96 ticks.
const Bytes tempoTrack =
    chunk("MTrk", {0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x60, 0xFF, 0x2F, 0x00});
// A note on and, by running status, off; end at beat 3.
const Bytes noteTrack =
    chunk("MTrk", {0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x81, 0x40, 0xFF, 0x2F, 0x00});

}  // namespace

TEST(AVAudioSequencer, LoadsTracksWithTheirEventsAndLengths) {
  AVAudioSequencer sequencer(std::make_shared<AVAudioEngine>());
  ASSERT_FALSE(sequencer.loadFromData(
      join({header(1, 3, 96), tempoTrack, chunk("XFIH", {1, 2}), noteTrack, noteTrack})));
  ASSERT_EQ(sequencer.tracks().size(), 2u);
  ASSERT_TRUE(sequencer.tempoTrack());
  EXPECT_DOUBLE_EQ(sequencer.playbackTempo(), 100);
  const auto& events = sequencer.tracks()[0]->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], (AVMusicEvent{1.0, {0x90, 0x3C, 0x00}}));
  EXPECT_DOUBLE_EQ(sequencer.tracks()[0]->lengthInBeats(), 3.0);

  ASSERT_FALSE(sequencer.loadFromData(join({header(0, 1, 96), noteTrack})));
  EXPECT_EQ(sequencer.tracks().size(), 1u) << "format 0: the one track is a track";
  EXPECT_FALSE(sequencer.tempoTrack());
  EXPECT_DOUBLE_EQ(sequencer.playbackTempo(), 120);
}

TEST(AVAudioSequencer, RefusesDamagedFilesAndKeepsWhatItHeld) {
  AVAudioSequencer sequencer(std::make_shared<AVAudioEngine>());
  const Bytes good = join({header(0, 1, 96), noteTrack});
  ASSERT_FALSE(sequencer.loadFromData(good));
  const Bytes cases[] = {
      {},
      chunk("MTrk", {0x00, 0xC0, 0x01}),                      // no header
      join({header(3, 1, 96), noteTrack}),                    // unknown format
      join({header(0, 1, 0), noteTrack}),                     // no division
      join({header(0, 1, 96), chunk("MTrk", {0x00, 0x3C})}),  // data byte without a status
      join({header(0, 1, 96), chunk("MTrk", {0x00, 0xFF, 0x01, 0x05, 'a'})}),   // meta past its end
      join({header(0, 1, 96), chunk("MTrk", {0x81, 0x81, 0x81, 0x81, 0x01})}),  // quantity too long
      join({header(0, 1, 96), chunk("MTrk", {0x00, 0xF4})}),  // undefined system byte
  };
  for (const auto& bytes : cases) {
    const auto error = sequencer.loadFromData(bytes);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAudioFileInvalidFileError);
    EXPECT_EQ(error->domain, NSOSStatusErrorDomain);
  }
  for (size_t n = 0; n < good.size(); ++n) {
    if (n == 14) continue;  // the header alone is a sequence without tracks
    EXPECT_TRUE(sequencer.loadFromData(Bytes(good.begin(), good.begin() + n))) << n;
  }
  EXPECT_EQ(sequencer.tracks().size(), 1u);
  EXPECT_FALSE(sequencer.loadFromData(Bytes(good.begin(), good.begin() + 14)));
  EXPECT_TRUE(sequencer.tracks().empty());
  EXPECT_EQ(sequencer.loadFromURL("file:///nowhere/at/all.mid")->code, kAudioFileFileNotFoundError);
}

TEST(AVAudioSequencer, PlaysOnlyWhileItsEngineRunsAndThePositionFollowsTheClock) {
  platform::dispatch::ScopedVirtualClock clock;
  auto engine = std::make_shared<AVAudioEngine>();
  AVAudioSequencer sequencer(engine);
  ASSERT_FALSE(sequencer.loadFromData(join({header(1, 2, 96), tempoTrack, noteTrack})));
  EXPECT_EQ(sequencer.start()->code, kAudioUnitErr_Uninitialized);
  EXPECT_FALSE(sequencer.isPlaying());

  engine->start();
  ASSERT_FALSE(sequencer.start());
  clock->advance(1.5);  // 100 BPM
  EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 2.5);
  sequencer.setCurrentPositionInBeats(10);
  clock->advance(0.6);
  EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 11);
  sequencer.stop();
  clock->advance(5);
  EXPECT_DOUBLE_EQ(sequencer.currentPositionInBeats(), 11);
}

// A file larger than the sequence loaders' bound (64 MiB) is refused before
// it is read, whatever it holds; the loaded sequence stays.
TEST(AVAudioSequencer, RefusesAFileLargerThanTheBound) {
  AVAudioSequencer sequencer(std::make_shared<AVAudioEngine>());
  ASSERT_FALSE(sequencer.loadFromData(join({header(0, 1, 96), noteTrack})));
  testsupport::TemporaryFolder folder{"sequencer"};
  const std::string path = folder.string() + "/large.mid";
  // A valid file of 65 MiB: one meta event of nearly all of it (written
  // sparse), then the end of the track.
  const uint32_t data = (65u << 20) - 64;
  const Bytes head = join({header(0, 1, 96),
                           Bytes{'M', 'T', 'r', 'k', uint8_t((data + 11) >> 24),
                                 uint8_t((data + 11) >> 16), uint8_t((data + 11) >> 8),
                                 uint8_t(data + 11), 0x00, 0xFF, 0x7F,
                                 uint8_t(0x80 | (data >> 21)), uint8_t(0x80 | ((data >> 14) & 0x7F)),
                                 uint8_t(0x80 | ((data >> 7) & 0x7F)), uint8_t(data & 0x7F)}});
  const Bytes tail = {0x00, 0xFF, 0x2F, 0x00};
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.seekp(std::streamoff(head.size() + data));
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  }
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{64} << 20);
  const auto error = sequencer.loadFromURL("file://" + path);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kAudioFileInvalidFileError);
  EXPECT_EQ(sequencer.tracks().size(), 1u);
  EXPECT_EQ(sequencer.loadFromURL("/dev/zero")->code, kAudioFileInvalidFileError);
}

// Bytes of every length around what an event keeps in place, copied, moved
// and assigned across that bound: each copy owns its bytes (the sanitizers
// see a double free or a leak) and reads back whole.
TEST(EventBytes, CopiesMovesAndAssignmentsKeepEveryLengthWhole) {
  for (size_t n : {size_t{0}, size_t{1}, EventBytes::kInline, EventBytes::kInline + 1,
                   size_t{300}}) {
    SCOPED_TRACE(n);
    Bytes source(n);
    for (size_t i = 0; i < n; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
    const EventBytes bytes(source);
    ASSERT_EQ(bytes.size(), n);
    EXPECT_EQ(bytes.toVector(), source);

    EventBytes copy = bytes;
    EXPECT_EQ(copy, bytes);
    if (n > 0) {
      copy[0] ^= 0xFF;
      EXPECT_EQ(bytes.toVector(), source) << "a copy shares nothing";
    }
    EventBytes moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved from, empty
    for (size_t other : {size_t{2}, size_t{40}}) {
      EventBytes target(Bytes(other, 0x55));
      target = bytes;
      EXPECT_EQ(target.toVector(), source);
      target = EventBytes(Bytes(other, 0x66));
      EXPECT_EQ(target.toVector(), Bytes(other, 0x66));
      target = std::move(moved);
      EXPECT_EQ(target.size(), n);
      moved = target;
    }
    EventBytes& self = moved;
    moved = self;
    EXPECT_EQ(moved.size(), n);
  }
}

// Channel messages under running status, and system exclusive and meta
// events on either side of the in-place bound, read back byte for byte.
TEST(AVAudioSequencer, LoadsEventsOfEveryLengthWhole) {
  Bytes track = {0x00, 0x90, 0x3C, 0x64, 0x10, 0x3E, 0x50, 0x00, 0xC1, 0x05, 0x10, 0x07};
  Bytes expectedSizes = {3, 3, 2, 2};
  for (uint8_t length : {uint8_t{9}, uint8_t{10}, uint8_t{11}, uint8_t{100}}) {
    track.insert(track.end(), {0x00, 0xF0, length});  // 2 + length bytes in all
    for (uint8_t i = 0; i < length; ++i) track.push_back(static_cast<uint8_t>(i | 0x40));
    expectedSizes.push_back(static_cast<uint8_t>(2 + length));
  }
  track.insert(track.end(), {0x00, 0xFF, 0x01, 0x00});  // an empty text: passed over
  track.insert(track.end(), {0x00, 0xFF, 0x03, 0x0A, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
                             'J', 0x60, 0xFF, 0x2F, 0x00});
  expectedSizes.insert(expectedSizes.end(), {13, 3});
  AVAudioSequencer sequencer(std::make_shared<AVAudioEngine>());
  ASSERT_FALSE(sequencer.loadFromData(join({header(0, 1, 96), chunk("MTrk", track)})));
  const auto events = sequencer.tracks()[0]->events();  // a copy: each event owns its bytes
  ASSERT_EQ(events.size(), expectedSizes.size());
  EXPECT_EQ(events[1], (AVMusicEvent{16.0 / 96, {0x90, 0x3E, 0x50}})) << "running status";
  EXPECT_EQ(events[3], (AVMusicEvent{32.0 / 96, {0xC1, 0x07}}));
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].bytes.size(), expectedSizes[i]);
  EXPECT_EQ(events[7].bytes[101], 99 | 0x40) << "the last byte of the longest";
  EXPECT_EQ(events[8], (AVMusicEvent{32.0 / 96, {0xFF, 0x03, 0x0A, 'A', 'B', 'C', 'D', 'E', 'F',
                                                  'G', 'H', 'I', 'J'}}));
  EXPECT_DOUBLE_EQ(sequencer.tracks()[0]->lengthInBeats(), 128.0 / 96);
}

// The densest file there is holds its events once, in the bytes they came
// in (two per event), and reads every one of them back in order.
TEST(AVAudioSequencer, ADenseFileIsHeldInItsOwnBytes) {
  constexpr size_t kEvents = 50'000;
  const auto file = testsupport::denseMIDIFile(kEvents, 96);
  std::unique_ptr<AVAudioSequencer> sequencer;
  const double held = testsupport::leastOf(3.0 * kEvents, [&] {
    sequencer.reset();
    auto fresh = std::make_unique<AVAudioSequencer>(std::make_shared<AVAudioEngine>());
    const auto before = static_cast<double>(testsupport::allocatedBytes());
    EXPECT_FALSE(fresh->loadFromData(file));
    const double bytes = static_cast<double>(testsupport::allocatedBytes()) - before;
    sequencer = std::move(fresh);
    return bytes;
  });
  EXPECT_LT(held / kEvents, 3) << "bytes held per event";
  ASSERT_EQ(sequencer->tracks().size(), 1u);
  const auto& track = *sequencer->tracks()[0];
  const auto events = track.events();
  ASSERT_EQ(events.size(), kEvents + 1) << "with the end of track";
  for (size_t i = 0; i < kEvents; ++i) {
    ASSERT_EQ(events[i], (AVMusicEvent{static_cast<double>(i / 4) / 96,
                                       {0xD0, static_cast<uint8_t>(i & 0x7F)}}))
        << i;
  }
  EXPECT_DOUBLE_EQ(track.lengthInBeats(), static_cast<double>((kEvents - 1) / 4) / 96);
}
