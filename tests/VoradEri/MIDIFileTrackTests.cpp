#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MIDIFileTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFile.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackNoteMap.h"
#include "VoradEri/MIDI/MIDIFile/MIDINoteData.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace midifiletest;
using platform::log::LogCapture;

namespace {

MIDIFileTrackChunk trackChunk(const MIDIBytes& events) {
  return *MIDIFileTrackChunk::fromData(join({track(events), {0x00}}));
}

std::vector<MIDIBytes> eventData(const MIDIBytes& events) {
  std::vector<MIDIBytes> out;
  for (const auto& e : trackChunk(events).chunkEvents()) out.push_back(e.data);
  return out;
}

}  // namespace

TEST(MIDIFileTrackChunk, ParsesDeltaTimesAndMessagesWithTheirOffsets) {
  const auto events =
      trackChunk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})
          .chunkEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].data, (MIDIBytes{0x00, 0x90, 0x3C, 0x64}));
  EXPECT_EQ(events[1].data, (MIDIBytes{0x60, 0x80, 0x3C, 0x40}));
  EXPECT_EQ(events[2].data, (MIDIBytes{0x00, 0xFF, 0x2F, 0x00}));
  EXPECT_EQ(events[0].timeOffset, 0);
  EXPECT_EQ(events[1].timeOffset, 0);
  EXPECT_EQ(events[2].timeOffset, 96);
  EXPECT_EQ(events[1].deltaTime(), 96u);
  EXPECT_DOUBLE_EQ(*events[0].positionInBeats(), 0.0);
  EXPECT_DOUBLE_EQ(*events[1].positionInBeats(), 0.2);
  EXPECT_DOUBLE_EQ(*events[2].positionInBeats(), 0.2);
  EXPECT_EQ(events[2].typeByteIndex(), 2);
  EXPECT_EQ(events[2].typeByte(), 0x2F);
  EXPECT_EQ(events[1].typeByteIndex(), 1);
}

TEST(MIDIFileTrackChunk, RunningStatusAppliesUntilAMetaOrSysExEvent) {
  const auto events = trackChunk({0x00, 0x90, 0x3C, 0x64, 0x10, 0x3E, 0x64}).chunkEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].data, (MIDIBytes{0x10, 0x3E, 0x64}));
  EXPECT_EQ(events[1].runningStatus->byte, 0x90);
  EXPECT_EQ(events[1].messageData(), (MIDIBytes{0x90, 0x3E, 0x64}));
  EXPECT_FALSE(events[1].typeByteIndex());
  EXPECT_EQ(events[1].typeByte(), 0x90);

  EXPECT_EQ(eventData({0x00, 0xC0, 0x05, 0x00, 0x05}),
            (std::vector<MIDIBytes>{{0x00, 0xC0, 0x05}, {0x00, 0x05}}));

  LogCapture capture;
  // The end-of-track event clears the running status: 3E cannot be read.
  EXPECT_EQ(eventData({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x3E, 0x64}),
            (std::vector<MIDIBytes>{{0x00, 0x90, 0x3C, 0x64}, {0x00, 0xFF, 0x2F, 0x00}}));
  const auto lines = miditest::logLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "error parsing midi file, byte is 62, processed 9 of 11");
  EXPECT_EQ(lines[0].category, "general");
  EXPECT_EQ(lines[0].level, platform::log::Level::info);
}

TEST(MIDIFileTrackChunk, OddAndShortInputEndsTheParseCleanly) {
  struct Case {
    const char* what;
    MIDIBytes events;
    std::vector<MIDIBytes> expected;
  };
  const Case cases[] = {
      {"two-byte delta", {0x81, 0x00, 0xC0, 0x01}, {{0x81, 0x00, 0xC0, 0x01}}},
      {"message cut short", {0x00, 0x90, 0x3C}, {{0x00, 0x90, 0x3C}}},
      {"delta without a message", {0x00, 0xC0, 0x01, 0x40}, {{0x00, 0xC0, 0x01}}},
      {"SysEx by its length",
       {0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xC0, 0x01},
       {{0x00, 0xF0, 0x02, 0x7E, 0xF7}, {0x00, 0xC0, 0x01}}},
      {"unknown meta type after running status",
       {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x60},
       {{0x00, 0x90, 0x3C, 0x64}, {0x00, 0xFF, 0x60}}},
      {"meta length past the end", {0x00, 0xFF, 0x01, 0x10, 'a'}, {{0x00, 0xFF, 0x01, 0x10, 'a'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(eventData(c.events), c.expected);
  }
  const auto longDelta = trackChunk({0x83, 0xFF, 0x7F, 0xC0, 0x01, 0x00, 0xC0, 0x02}).chunkEvents();
  EXPECT_EQ(longDelta[0].deltaTime(), 65535u);
  EXPECT_EQ(longDelta[1].timeOffset, 65535);
}

TEST(MIDIFileTrack, ViewsOfOneTrack) {
  const MIDIFileTrack melody{trackChunk(melodyEvents)};
  const std::vector<MIDIEvent> events = melody.events();
  ASSERT_EQ(events.size(), 4u) << "meta events are not MIDIEvents";
  EXPECT_EQ(events[3].data, (MIDIBytes{0x90, 0x43, 0x00}));
  EXPECT_DOUBLE_EQ(*events[3].positionInBeats, 2.0);
  EXPECT_EQ(melody.channelEvents().toVector().size(), 4u);
  const std::vector<MIDICustomMetaEvent> meta = melody.metaEvents();
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0].type(), MIDICustomMetaEventType::trackName);
  EXPECT_DOUBLE_EQ(*meta[1].positionInBeats, 2.0);
  EXPECT_EQ(melody.name(), "Mel");
  EXPECT_DOUBLE_EQ(melody.length(), 2.0);

  const MIDIFileTrack metaOnly{trackChunk(tempoEvents)};
  EXPECT_TRUE(metaOnly.channelEvents().empty());
  EXPECT_DOUBLE_EQ(metaOnly.length(), 1.0);
  EXPECT_FALSE(MIDIFileTrack{trackChunk({0x00, 0xFF, 0x03, 0x01, 0xC3})}.name()) << "not UTF-8";
  EXPECT_DOUBLE_EQ(MIDIFileTrack{trackChunk({0x00, 0xC0, 0x01})}.length(), 0.0);
}

// A file is held once: its chunks and their events are slices of the bytes
// it was read from, and the event views read one event at a time from bytes
// they share, so they outlive the file and the track they came from.
TEST(MIDIFileTrack, ChunksAndEventsShareTheFilesBytes) {
  const MIDIFileBytes bytes = tuneFile();
  const auto file = MIDIFile::fromBytes("tune.mid", bytes);
  const MIDIByte* melody = bytes.data() + 14 + 8 + tempoEvents.size();
  const auto track = file.tracks().at(0);
  EXPECT_EQ(track.chunk.rawData.data(), melody);
  const auto chunkEvents = track.chunk.chunkEvents();
  ASSERT_GE(chunkEvents.size(), 2u);
  EXPECT_EQ(chunkEvents[1].data.data(), melody + 8 + 7) << "after the 7 bytes of the name event";

  const MIDIFileEvents events = MIDIFile::fromBytes("gone.mid", tuneFile()).tracks().at(0).events();
  auto it = events.begin();
  const MIDIEvent* current = &*it;
  EXPECT_EQ(it->data, (MIDIBytes{0x90, 0x3C, 0x64}));
  ++it;
  EXPECT_EQ(&*it, current) << "one event, refilled";
  EXPECT_EQ(it->data, (MIDIBytes{0x80, 0x3C, 0x40}));
  EXPECT_DOUBLE_EQ(*it->positionInBeats, 1.0);
  EXPECT_EQ(events.toVector().size(), 4u) << "every walk starts again";
}

// The views are defined by the list of chunk events; they read the track
// their own way, so they must agree on every track, damaged ones included.
TEST(MIDIFileTrack, ViewsGiveWhatTheChunkEventsDefine) {
  Settings::setLoggingEnabled(false);
  std::mt19937 random(11);
  const MIDIBytes tune = join(
      {melodyEvents, {0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xC1, 0x05, 0x00, 0x06}, tempoEvents});
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    MIDIBytes events = tune;
    for (int k = 0; k < round % 6; ++k) events[random() % events.size()] = random() % 256;
    auto chunk = trackChunk(events);
    if (round % 3 == 2) chunk.timeFormat = MIDITimeFormat::framesPerSecond;
    const MIDIFileTrack track{chunk};

    std::vector<MIDIEvent> all, channel;
    std::vector<std::pair<MIDIBytes, std::optional<double>>> meta;
    for (const auto& chunkEvent : chunk.chunkEvents()) {
      if (auto event = MIDIEvent::fromFileEvent(chunkEvent)) {
        all.push_back(*event);
        if (!event->data.empty() && MIDIStatus::fromByte(event->data[0])) channel.push_back(*event);
      }
      if (auto m = MIDICustomMetaEvent::fromData(chunkEvent.messageData())) {
        meta.emplace_back(m->data(), chunk.timeFormat == MIDITimeFormat::ticksPerBeat
                                         ? chunkEvent.positionInBeats()
                                         : std::nullopt);
      }
    }
    EXPECT_EQ(track.events().toVector(), all);
    EXPECT_EQ(track.channelEvents().toVector(), channel);
    std::vector<std::pair<MIDIBytes, std::optional<double>>> metaSeen;
    for (const auto& m : track.metaEvents()) metaSeen.emplace_back(m.data(), m.positionInBeats);
    EXPECT_EQ(metaSeen, meta);
    EXPECT_DOUBLE_EQ(track.length(), meta.empty() ? 0.0 : meta.back().second.value_or(0));
  }
  Settings::setLoggingEnabled(true);
}

TEST(MIDIFileTempoTrack, TempoFromTheFirstSetTempoEvent) {
  const auto tempoOf = [](MIDIByte a, MIDIByte b, MIDIByte c) {
    return MIDIFileTempoTrack::fromTrackChunk(
               trackChunk({0x00, 0xFF, 0x51, 0x03, a, b, c, 0x00, 0xFF, 0x51, 0x03, 0, 0, 1}))
        ->tempo();
  };
  EXPECT_FLOAT_EQ(tempoOf(0x07, 0xA1, 0x20), 120.0f);
  EXPECT_FLOAT_EQ(tempoOf(0x08, 0x52, 0xAE), 110.0001f);
  EXPECT_FLOAT_EQ(tempoOf(0x09, 0x27, 0xC0), 100.0f);
  EXPECT_FLOAT_EQ(tempoOf(0, 0, 0), 120.0f) << "no tempo of 0 µs can be played";
  EXPECT_FALSE(MIDIFileTempoTrack::fromTrackChunk(trackChunk(melodyEvents)));
}

class MIDIFileTrackNoteMapTest : public ::testing::Test {
 protected:
  static MIDIFile fileWith(std::initializer_list<MIDIBytes> trackEvents) {
    MIDIBytes bytes = header(0, static_cast<int>(trackEvents.size()), 480);
    for (const auto& t : trackEvents) bytes = join({bytes, track(t)});
    return MIDIFile::fromBytes("notes.mid", bytes);
  }
  static std::vector<std::tuple<int, double, double>> notes(const MIDIFileTrackNoteMap& map) {
    std::vector<std::tuple<int, double, double>> out;
    for (const auto& n : map.noteList())
      out.emplace_back(n->noteNumber, n->noteStartTime, n->noteEndTime);
    return out;
  }
};

TEST_F(MIDIFileTrackNoteMapTest, PairsNoteOnsWithTheirEnds) {
  MIDIFileTrackNoteMap oneNote(fileWith({{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40}}),
                               0);
  const auto list = oneNote.noteList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->noteNumber, 60);
  EXPECT_DOUBLE_EQ(list[0]->noteStartTime, 0.0);
  EXPECT_DOUBLE_EQ(list[0]->noteEndTime, 1.0 / 480);
  EXPECT_DOUBLE_EQ(list[0]->noteDuration, 1.0 / 480);
  EXPECT_EQ(list[0]->noteNumberMap, 0);
  EXPECT_EQ(list[0]->noteRange, 0);
  EXPECT_EQ(oneNote.lowestNote(), 0);
  EXPECT_EQ(oneNote.highestNote(), 0);
  EXPECT_EQ(oneNote.noteSpan(), 1);

  const double beat = 1.0 / 480;
  struct Case {
    const char* what;
    MIDIBytes events;
    std::vector<std::tuple<int, double, double>> expected;
  };
  const Case cases[] = {
      {"velocity 0 closes",
       {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x90, 0x3C, 0x00},
       {{60, 0, beat}}},
      {"other channels are not paired",
       {0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x40, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x81,
        0x40, 0x00},
       {{60, 0, beat}}},
      {"no note-off, no note", {0x00, 0x90, 0x3C, 0x64}, {}},
      {"overlapping notes end in order",
       {0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x43, 0x64, 0x83, 0x60, 0x80, 0x43, 0x00, 0x83, 0x60,
        0x80, 0x3C, 0x00},
       {{67, 0, beat}, {60, 0, 2 * beat}}},
      {"a second note-on restarts",
       {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00},
       {{60, beat, 2 * beat}}},
      {"note-off of a silent note", {0x00, 0x80, 0x3C, 0x00}, {}},
      {"a cut-off note-on", {0x00, 0x90}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(notes(MIDIFileTrackNoteMap(fileWith({c.events}), 0)), c.expected);
  }
}

TEST_F(MIDIFileTrackNoteMapTest, RangeEndAndTrackSelection) {
  const auto file = MIDIFile::fromBytes("tune.mid", tuneFile());
  MIDIFileTrackNoteMap map(file, 0);
  EXPECT_EQ(map.lowestNote(), 60);
  EXPECT_EQ(map.highestNote(), 67);
  EXPECT_EQ(map.noteSpan(), 8);
  EXPECT_DOUBLE_EQ(map.endOfTrack(), 2.0 / 480);

  // A note numbered 47 (2F) is not an end of track.
  MIDIFileTrackNoteMap noEnd(fileWith({{0x00, 0x90, 0x2F, 0x64, 0x83, 0x60, 0x80, 0x2F, 0x00}}), 0);
  EXPECT_DOUBLE_EQ(noEnd.endOfTrack(), 1.0 / 480);

  const auto two = fileWith({{0x00, 0xC0, 0x01}, {0x00, 0xC0, 0x02}});
  EXPECT_EQ(MIDIFileTrackNoteMap(two, 5).trackNumber(), 1);
  EXPECT_EQ(MIDIFileTrackNoteMap(two, 5).midiTrack()->channelEvents().begin()->data[1], 2);
  EXPECT_EQ(MIDIFileTrackNoteMap(two, -3).trackNumber(), 0);
  EXPECT_EQ(MIDIFileTrackNoteMap(two, 1).trackNumber(), 1);

  LogCapture capture;
  MIDIFileTrackNoteMap empty(MIDIFile::fromBytes("e.mid", header(0, 0, 480)), 2);
  EXPECT_TRUE(capture.contains("No Tracks in the MIDI File"));
  EXPECT_FALSE(empty.midiTrack());
  EXPECT_EQ(empty.trackNumber(), 0);
  EXPECT_TRUE(empty.noteList().empty());
  EXPECT_EQ(empty.noteSpan(), 1);
  EXPECT_DOUBLE_EQ(empty.endOfTrack(), 0.0);
}

TEST_F(MIDIFileTrackNoteMapTest, AHeaderDivisionOfZeroGivesFiniteTimes) {
  const auto file = MIDIFile::fromBytes(
      "zero.mid", join({header(0, 1, 0), track({0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C,
                                                0x40, 0x00, 0xFF, 0x2F, 0x00})}));
  MIDIFileTrackNoteMap map(file, 0);
  EXPECT_EQ(notes(map), (std::vector<std::tuple<int, double, double>>{{60, 0.0, 1.0}}));
  EXPECT_DOUBLE_EQ(map.endOfTrack(), 1.0);
}

TEST(MIDINoteData, DescriptionAndEqualityByBeats) {
  MIDINoteData note{60, 100, 0, Duration(1.0), Duration(0.0)};
  EXPECT_EQ(note.description(),
            "note: 60\nvelocity: 100\nchannel: 0\nduration: 1.0\nposition: 0.0");
  note.duration = Duration(0.5);
  note.position = Duration(4.0);
  EXPECT_TRUE(note.description().ends_with("\nduration: 0.5\nposition: 4.0"));
  note.duration = Duration(1e-05);
  EXPECT_TRUE(note.description().ends_with("duration: 1e-05\nposition: 4.0"));

  MIDINoteData other = note;
  other.duration.sampleRate = 96000;
  other.position.tempo = 140;
  EXPECT_EQ(note, other);
  other.position.beats = 4.5;
  EXPECT_NE(note, other);
  note.duration.beats = other.duration.beats = std::nan("");
  EXPECT_NE(note, note);

  EXPECT_EQ(MIDINoteData({200, 0, 0, Duration(), Duration()}).noteNumber, 200);
  EXPECT_EQ(Duration(2).tempo, 60.0);
  EXPECT_EQ(Duration(2).sampleRate, Settings::sampleRate());
}
