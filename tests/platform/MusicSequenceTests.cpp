#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/format/AudioError.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"
#include "platform/log/Log.h"
#include "tests/support/AllocatedBytes.h"
#include "tests/support/DenseMIDIFile.h"

namespace {

using namespace platform::audio;

// One event as a test reads it back.
struct Seen {
  double time;
  MusicEventType type;
  std::vector<uint8_t> data;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> eventsOf(const MusicTrack& track) {
  std::vector<Seen> seen;
  MusicEventIterator it;
  if (NewMusicEventIterator(track, &it) != noErr) return seen;
  bool has = false;
  while (MusicEventIteratorHasCurrentEvent(it, &has) == noErr && has) {
    Seen s{};
    std::shared_ptr<const void> data;
    uint32_t size = 0;
    MusicEventIteratorGetEventInfo(it, &s.time, &s.type, &data, &size);
    const auto* bytes = static_cast<const uint8_t*>(data.get());
    s.data.assign(bytes, bytes + size);
    seen.push_back(std::move(s));
    MusicEventIteratorNextEvent(it);
  }
  DisposeMusicEventIterator(it);
  return seen;
}

std::vector<double> timesOf(const MusicTrack& track) {
  std::vector<double> times;
  for (const auto& e : eventsOf(track)) times.push_back(e.time);
  return times;
}

double lengthOf(const MusicTrack& track) {
  MusicTimeStamp length = -1;
  MusicTrackGetProperty(track, kSequenceTrackProperty_TrackLength, &length);
  return length;
}

MIDIChannelMessage controller(uint8_t number) {
  return {0xB0, number, 64, 0};
}

class MusicSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NewMusicSequence(&sequence), noErr);
    ASSERT_EQ(MusicSequenceNewTrack(sequence, &track), noErr);
  }
  void TearDown() override { DisposeMusicSequence(sequence); }

  void addControllers(std::initializer_list<double> times) {
    uint8_t number = 0;
    for (double t : times)
      ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, t, controller(number++)), noErr);
  }

  // A new track holding a controller (time, number) for each of `events`.
  MusicTrack trackOf(std::initializer_list<std::pair<double, uint8_t>> events) {
    MusicTrack made;
    MusicSequenceNewTrack(sequence, &made);
    for (const auto& [time, number] : events) {
      MusicTrackNewMIDIChannelEvent(made, time, controller(number));
    }
    return made;
  }

  MusicSequence sequence;
  MusicTrack track;
};

TEST_F(MusicSequenceTest, ANewSequenceHasATempoTrackBesidesItsTracks) {
  MusicSequence fresh;
  ASSERT_EQ(NewMusicSequence(&fresh), noErr);
  uint32_t count = 99;
  EXPECT_EQ(MusicSequenceGetTrackCount(fresh, &count), noErr);
  EXPECT_EQ(count, 0u);
  MusicTrack tempo;
  EXPECT_EQ(MusicSequenceGetTempoTrack(fresh, &tempo), noErr);
  uint32_t resolution = 0;
  EXPECT_EQ(MusicTrackGetProperty(tempo, kSequenceTrackProperty_TimeResolution, &resolution),
            noErr);
  EXPECT_EQ(resolution, 480u);
  MusicTrack none;
  EXPECT_EQ(MusicSequenceGetIndTrack(fresh, 0, &none), kAudioToolboxErr_TrackIndexError);
  EXPECT_EQ(DisposeMusicSequence(fresh), noErr);
  EXPECT_EQ(DisposeMusicSequence(fresh), kAudio_ParamError);
}

TEST_F(MusicSequenceTest, EventsAreKeptInTimeOrderAndExtendTheLength) {
  addControllers({2, 0.5, 2, 1});
  MIDINoteMessage note{0, 60, 100, 0, 3};
  ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 1.5, note), noErr);
  EXPECT_EQ(timesOf(track), (std::vector<double>{0.5, 1, 1.5, 2, 2}));
  // Equal times keep the order they came in.
  const auto events = eventsOf(track);
  EXPECT_EQ(events[3].data[1], 0);
  EXPECT_EQ(events[4].data[1], 2);
  EXPECT_EQ(lengthOf(track), 4.5) << "the note's end";
  // Writing the length sets it as given and removes nothing.
  EXPECT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, 1.0), noErr);
  EXPECT_EQ(lengthOf(track), 1.0);
  EXPECT_EQ(eventsOf(track).size(), 5u);
}

TEST_F(MusicSequenceTest, RefusesEventsAtNegativeOrUndefinedTimesAndBadRecords) {
  const double bad[] = {-1, NAN, INFINITY};
  for (double t : bad) {
    EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, t, controller(1)), kAudio_ParamError) << t;
    EXPECT_EQ(MusicTrackNewMIDIRawDataEvent(track, t, {0xF0, 0xF7}), kAudio_ParamError) << t;
  }
  EXPECT_EQ(MusicTrackNewMIDINoteEvent(track, 0, {0, 60, 1, 0, -1}), kAudio_ParamError);
  EXPECT_EQ(MusicTrackNewMIDINoteEvent(track, 0, {0, 60, 1, 0, NAN}), kAudio_ParamError);
  EXPECT_TRUE(eventsOf(track).empty());
  EXPECT_EQ(lengthOf(track), 0);
  EXPECT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, -2.0),
            kAudio_ParamError);
  EXPECT_EQ(
      MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, MusicTrackLoopInfo{NAN, 0}),
      kAudio_ParamError);
}

TEST_F(MusicSequenceTest, TempoEventsBelongOnTheTempoTrackWithATempoAboveZero) {
  MusicTrack tempo;
  MusicSequenceGetTempoTrack(sequence, &tempo);
  EXPECT_EQ(MusicTrackNewExtendedTempoEvent(track, 0, 90), kAudioToolboxErr_InvalidEventType);
  EXPECT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 0, 0), kAudio_ParamError);
  EXPECT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 0, -60), kAudio_ParamError);
  EXPECT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 0, NAN), kAudio_ParamError);
  EXPECT_EQ(MusicTrackSetDestMIDIEndpoint(tempo, 7), kAudioToolboxErr_IllegalTrackDestination);
  // Without tempo events time runs at 120; a map of 60 then 120 from beat 4.
  double seconds = 0;
  MusicSequenceGetSecondsForBeats(sequence, 6, &seconds);
  EXPECT_DOUBLE_EQ(seconds, 3);
  ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 0, 60), noErr);
  ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 4, 120), noErr);
  MusicSequenceGetSecondsForBeats(sequence, 6, &seconds);
  EXPECT_DOUBLE_EQ(seconds, 5);
  double beats = 0;
  MusicSequenceGetBeatsForSeconds(sequence, 5, &beats);
  EXPECT_DOUBLE_EQ(beats, 6);
  MusicSequenceGetBeatsForSeconds(sequence, 2, &beats);
  EXPECT_DOUBLE_EQ(beats, 2);
  EXPECT_EQ(MusicSequenceGetBeatsForSeconds(sequence, NAN, &beats), kAudio_ParamError);
}

TEST_F(MusicSequenceTest, PropertiesAreTypedAndRoutingClearsTheOtherDestination) {
  bool muted = true;
  EXPECT_EQ(MusicTrackGetProperty(track, kSequenceTrackProperty_MuteStatus, &muted), noErr);
  EXPECT_FALSE(muted);
  EXPECT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, true),
            kAudio_ParamError);
  uint32_t resolution = 0;
  EXPECT_EQ(MusicTrackGetProperty(track, kSequenceTrackProperty_TimeResolution, &resolution),
            kAudio_ParamError)
      << "the time resolution is the tempo track's";
  EXPECT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, MusicTrackLoopInfo{4, 2}),
            noErr);
  MusicTrackLoopInfo loop;
  MusicTrackGetProperty(track, kSequenceTrackProperty_LoopInfo, &loop);
  EXPECT_EQ(loop, (MusicTrackLoopInfo{4, 2}));
  MusicTrackSetDestNode(track, 3);
  MusicTrackSetDestMIDIEndpoint(track, 9);
  uint32_t node = 1, endpoint = 0;
  MusicTrackGetDestNode(track, &node);
  MusicTrackGetDestMIDIEndpoint(track, &endpoint);
  EXPECT_EQ(node, 0u);
  EXPECT_EQ(endpoint, 9u);
}

TEST_F(MusicSequenceTest, RangesHoldTheEventsAtBothEnds) {
  addControllers({0, 1, 2, 3, 4});
  MusicTrack other;
  MusicSequenceNewTrack(sequence, &other);
  MusicTrackNewMIDIChannelEvent(other, 0.5, controller(9));
  MusicTrackNewMIDIChannelEvent(other, 2, controller(9));

  EXPECT_EQ(MusicTrackMerge(track, 1, 3, other, 0), noErr);
  EXPECT_EQ(timesOf(other), (std::vector<double>{0, 0.5, 1, 2, 2}));

  MusicTrack copy;
  MusicSequenceNewTrack(sequence, &copy);
  MusicTrackNewMIDIChannelEvent(copy, 1, controller(7));
  EXPECT_EQ(MusicTrackCopyInsert(track, 0, 2, copy, 1), noErr);
  EXPECT_EQ(timesOf(copy), (std::vector<double>{1, 2, 3, 3})) << "the old event moved on by 2";

  EXPECT_EQ(MusicTrackClear(track, 1, 3), noErr);
  EXPECT_EQ(timesOf(track), (std::vector<double>{0, 4}));
  EXPECT_EQ(MusicTrackClear(track, 3, 1), kAudio_ParamError);
  EXPECT_EQ(MusicTrackClear(track, 0, lengthOf(track)), noErr);
  EXPECT_TRUE(eventsOf(track).empty()) << "0 to the length is the whole track";
}

TEST_F(MusicSequenceTest, AMergeKeepsTheDestinationsEventsFirstAtEqualTimes) {
  addControllers({0, 1, 1, 2});  // controllers 0 to 3
  MusicTrack other;
  MusicSequenceNewTrack(sequence, &other);
  for (double t : {1.0, 1.5, 3.0}) MusicTrackNewMIDIChannelEvent(other, t, controller(9));
  ASSERT_EQ(MusicTrackMerge(track, 0, 2, other, 0), noErr);
  std::vector<std::pair<double, uint8_t>> seen;
  for (const auto& e : eventsOf(other)) seen.emplace_back(e.time, e.data.at(1));
  EXPECT_EQ(seen, (std::vector<std::pair<double, uint8_t>>{
                      {0, 0}, {1, 9}, {1, 1}, {1, 2}, {1.5, 9}, {2, 3}, {3, 9}}));
  // Into itself: the copies land after the originals of the same time.
  ASSERT_EQ(MusicTrackMerge(track, 1, 1, track, 1), noErr);
  seen.clear();
  for (const auto& e : eventsOf(track)) seen.emplace_back(e.time, e.data.at(1));
  EXPECT_EQ(seen, (std::vector<std::pair<double, uint8_t>>{
                      {0, 0}, {1, 1}, {1, 2}, {1, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(lengthOf(other), 3);
}

TEST_F(MusicSequenceTest, CutAndMoveShiftEvents) {
  addControllers({0, 1, 2, 3});
  EXPECT_EQ(MusicTrackCut(track, 1, 2), noErr);
  EXPECT_EQ(timesOf(track), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(lengthOf(track), 2);
  EXPECT_EQ(MusicTrackMoveEvents(track, 1, 2, -2), kAudio_ParamError) << "would move before 0";
  EXPECT_EQ(MusicTrackMoveEvents(track, 1, 2, 0.5), noErr);
  EXPECT_EQ(timesOf(track), (std::vector<double>{0, 1.5, 2.5}));
}

TEST_F(MusicSequenceTest, IteratorSeeksStepsChangesAndDeletes) {
  addControllers({0, 1, 1, 3});
  MusicEventIterator it;
  ASSERT_EQ(NewMusicEventIterator(track, &it), noErr);
  bool has = true;
  EXPECT_EQ(MusicEventIteratorPreviousEvent(it), kAudioToolboxErr_StartOfTrack);
  MusicEventIteratorSeek(it, 1);
  MusicTimeStamp time = -1;
  MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr);
  EXPECT_EQ(time, 1);
  MusicEventIteratorHasPreviousEvent(it, &has);
  EXPECT_TRUE(has);
  // Deleting stands on the following event: both events at 1 go.
  EXPECT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
  EXPECT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
  MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr);
  EXPECT_EQ(time, 3);
  EXPECT_EQ(MusicEventIteratorSetEventInfo(it, kMusicEventType_MIDINoteMessage, {1, 2}),
            kAudio_ParamError);
  EXPECT_EQ(MusicEventIteratorSetEventInfo(it, kMusicEventType_MIDINoteMessage,
                                           MusicEventBytes(MIDINoteMessage{0, 60, 90, 0, 2})),
            noErr);
  EXPECT_EQ(lengthOf(track), 5);
  EXPECT_EQ(MusicEventIteratorSetEventTime(it, 0.5), noErr);
  MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr);
  EXPECT_EQ(time, 0.5);
  EXPECT_EQ(timesOf(track), (std::vector<double>{0, 0.5}));
  MusicEventIteratorSeek(it, 10);
  MusicEventIteratorHasCurrentEvent(it, &has);
  EXPECT_FALSE(has);
  EXPECT_EQ(MusicEventIteratorNextEvent(it), kAudioToolboxErr_EndOfTrack);
  EXPECT_EQ(MusicEventIteratorDeleteEvent(it), kAudioToolboxErr_EndOfTrack);
  DisposeMusicEventIterator(it);
}

TEST_F(MusicSequenceTest, AnIteratorStaysSoundWhenItsTrackChangesUnderIt) {
  addControllers({0, 1, 2, 3});
  MusicEventIterator it;
  NewMusicEventIterator(track, &it);
  MusicEventIteratorSeek(it, 2);
  std::shared_ptr<const void> data;
  uint32_t size = 0;
  MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &data, &size);

  // Others clear around it: it keeps to its event.
  MusicTrackClear(track, 0, 1);
  MusicTimeStamp time = -1;
  MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr);
  EXPECT_EQ(time, 2);
  // Its event goes: it stands on the next one; the data handed out stays readable.
  MusicTrackClear(track, 2, 2);
  MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr);
  EXPECT_EQ(time, 3);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(static_cast<const uint8_t*>(data.get())[1], 2) << "controller number of the old event";
  // The whole track goes.
  MusicSequenceDisposeTrack(sequence, track);
  bool has = true;
  EXPECT_EQ(MusicEventIteratorHasCurrentEvent(it, &has), noErr);
  EXPECT_FALSE(has);
  EXPECT_EQ(MusicEventIteratorGetEventInfo(it, &time, nullptr, nullptr, nullptr),
            kAudioToolboxErr_EndOfTrack);
  EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, 0, controller(1)), kAudio_ParamError)
      << "a disposed track is inert";
  EXPECT_EQ(MusicSequenceDisposeTrack(sequence, track), kAudioToolboxErr_TrackNotFound);
  DisposeMusicEventIterator(it);
}

// The time and controller number of the event an iterator stands on (-1
// for both past the end).
std::pair<double, int> standingOn(const MusicEventIterator& it) {
  MusicTimeStamp time = -1;
  std::shared_ptr<const void> data;
  uint32_t size = 0;
  if (MusicEventIteratorGetEventInfo(it, &time, nullptr, &data, &size) != noErr || size < 2) {
    return {-1, -1};
  }
  return {time, static_cast<const uint8_t*>(data.get())[1]};
}

std::vector<std::pair<double, int>> controllersOf(const MusicTrack& track) {
  std::vector<std::pair<double, int>> seen;
  for (const auto& e : eventsOf(track)) seen.emplace_back(e.time, e.data.at(1));
  return seen;
}

using Standing = std::pair<double, int>;

TEST_F(MusicSequenceTest, AnIteratorKeepsToItsEventWhenACutOrCopyInsertMovesIt) {
  addControllers({1, 2});
  MusicEventIterator it;
  ASSERT_EQ(NewMusicEventIterator(track, &it), noErr);
  MusicEventIteratorSeek(it, 2);
  ASSERT_EQ(MusicTrackCut(track, 0, 0.5), noErr);
  EXPECT_EQ(standingOn(it), Standing(1.5, 1));
  DisposeMusicEventIterator(it);

  MusicTrackClear(track, 0, lengthOf(track));
  addControllers({1, 2, 3});
  ASSERT_EQ(NewMusicEventIterator(track, &it), noErr);
  ASSERT_EQ(MusicTrackCopyInsert(track, 2, 4, track, 0.5), noErr);
  EXPECT_EQ(standingOn(it), Standing(3, 0));
  ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
  EXPECT_EQ(controllersOf(track), (std::vector<Standing>{{0.5, 1}, {1.5, 2}, {4, 1}, {5, 2}}))
      << "the copies stay; the event it stood on went";
  DisposeMusicEventIterator(it);
}

// A Cut leaves the track in time order however the shift rounds: events a
// ulp below the cut's start stay before those moved onto it, and a seek finds
// every event, for ranges near beat 0 as near the latest beat.
TEST_F(MusicSequenceTest, ACutLeavesTheTrackInTimeOrder) {
  addControllers({0.09999999999999999, 0.7});
  ASSERT_EQ(MusicTrackCut(track, 0.1, 0.7), noErr);
  EXPECT_EQ(controllersOf(track), (std::vector<std::pair<double, int>>{
                                      {0.09999999999999999, 0}, {0.1, 1}}));

  constexpr double kLatest = 1099511627776.0;  // 2^40
  std::mt19937_64 random(56);
  for (const double scale : {1.0, 1e6, kLatest}) {
    SCOPED_TRACE(scale);
    for (int round = 0; round < 200; ++round) {
      const MusicTrack t = trackOf({});
      std::uniform_real_distribution<double> at(0, scale);
      for (int i = 0; i < 12; ++i) MusicTrackNewMIDIChannelEvent(t, at(random), controller(1));
      double start = at(random), end = at(random);
      if (start > end) std::swap(start, end);
      ASSERT_EQ(MusicTrackCut(t, start, end), noErr);
      const auto times = timesOf(t);
      ASSERT_TRUE(std::is_sorted(times.begin(), times.end())) << "cut " << start << " " << end;
      MusicEventIterator it;
      NewMusicEventIterator(t, &it);
      for (const double time : times) {
        MusicEventIteratorSeek(it, time);
        MusicTimeStamp found = -1;
        MusicEventIteratorGetEventInfo(it, &found, nullptr, nullptr, nullptr);
        ASSERT_EQ(found, time);
      }
      DisposeMusicEventIterator(it);
      MusicSequenceDisposeTrack(sequence, t);
    }
  }
}

// An edit through an iterator of its own, on the first event at `time`.
using ThroughAnother = std::function<OSStatus(MusicEventIterator)>;
OSStatus throughAnother(const MusicTrack& track, double time, const ThroughAnother& edit) {
  MusicEventIterator other;
  NewMusicEventIterator(track, &other);
  MusicEventIteratorSeek(other, time);
  const OSStatus status = edit(other);
  DisposeMusicEventIterator(other);
  return status;
}

std::function<OSStatus(MusicTrack)> setTimeThroughAnother(double from, double to) {
  return [from, to](MusicTrack t) {
    return throughAnother(t, from, [to](auto it) { return MusicEventIteratorSetEventTime(it, to); });
  };
}

OSStatus deleteThroughAnother(const MusicTrack& track, double time) {
  return throughAnother(track, time, MusicEventIteratorDeleteEvent);
}

// A move keeps the event's identity wherever it takes it: an iterator on it
// follows it, and its delete removes the moved event, not the one now at its
// old place. An event moved to another's time comes after it there: an
// iterator whose event is then deleted stands on the moved one (a moved
// event keeps its identity, not its place among the events of a time).
TEST_F(MusicSequenceTest, AnIteratorFollowsItsEventWhenAnotherEditMovesIt) {
  struct Case {
    const char* name;
    std::function<OSStatus(MusicTrack)> edit;  // on controllers 1, 2, 3 at beats 1, 2, 3
    Standing standing;                         // of an iterator that stood on 2
    std::vector<Standing> leftByItsDelete;
  };
  const std::vector<Standing> firstAndLast = {{1, 1}, {3, 3}};
  const auto thenDeleteTwo = [](std::function<OSStatus(MusicTrack)> move) {
    return [move](MusicTrack t) {
      const OSStatus status = move(t);
      return status != noErr ? status : deleteThroughAnother(t, 2);
    };
  };
  const Case cases[] = {
      {"MoveEvents later", [](MusicTrack t) { return MusicTrackMoveEvents(t, 2, 2, 5); }, {7, 2},
       firstAndLast},
      {"MoveEvents earlier", [](MusicTrack t) { return MusicTrackMoveEvents(t, 1.5, 2.5, -1.5); },
       {0.5, 2}, firstAndLast},
      {"another iterator's SetEventTime earlier", setTimeThroughAnother(2, 0.5), {0.5, 2},
       firstAndLast},
      {"another iterator's SetEventTime later", setTimeThroughAnother(2, 7), {7, 2}, firstAndLast},
      {"MoveEvents of 1 onto 2, then 2 deleted",
       thenDeleteTwo([](MusicTrack t) { return MusicTrackMoveEvents(t, 1, 1, 1); }), {2, 1},
       {{3, 3}}},
      {"SetEventTime of 1 onto 2, then 2 deleted", thenDeleteTwo(setTimeThroughAnother(1, 2)),
       {2, 1}, {{3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MusicTrack t = trackOf({{1, 1}, {2, 2}, {3, 3}});
    MusicEventIterator it;
    ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);
    MusicEventIteratorSeek(it, 2);
    ASSERT_EQ(c.edit(t), noErr);
    EXPECT_EQ(standingOn(it), c.standing);
    ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
    EXPECT_EQ(controllersOf(t), c.leftByItsDelete);
    DisposeMusicEventIterator(it);
  }
}

// Events a ulp apart (0.1 * 3 and 0.3) that a shift folds into one time:
// the iterator keeps to its own, through the shift and any edit after, and
// when the first of them goes, stands on the second.
TEST_F(MusicSequenceTest, AnIteratorKeepsToItsEventWhenAShiftFoldsTwoTimesIntoOne) {
  MusicEventIterator it;
  ASSERT_EQ(NewMusicEventIterator(track, &it), noErr);  // (before the events came)
  addControllers({0.1 * 3, 0.3});  // controller 1 stands first
  MusicEventIteratorSeek(it, 0);
  MusicEventIteratorNextEvent(it);
  ASSERT_EQ(standingOn(it).second, 0);
  ASSERT_EQ(MusicTrackCopyInsert(track, 5, 6, track, 0), noErr) << "moves both on by 1";
  const auto times = timesOf(track);
  ASSERT_EQ(times[0], times[1]) << "the shift folds them";
  EXPECT_EQ(standingOn(it).second, 0);
  ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, 10, controller(2)), noErr);
  EXPECT_EQ(standingOn(it).second, 0) << "after an edit elsewhere";
  MusicEventIteratorPreviousEvent(it);
  EXPECT_EQ(standingOn(it).second, 1);
  ASSERT_EQ(deleteThroughAnother(track, 0), noErr);
  EXPECT_EQ(standingOn(it).second, 0);
  DisposeMusicEventIterator(it);
}

// A whole track copied into an empty one shares the source's events; both
// the shared road (Merge) and copies made one by one (CopyInsert) answer
// alike: an iterator whose event was cleared stands on the first copy at
// its time, and a copy of an event at -0 stands at 0.
TEST_F(MusicSequenceTest, AWholeTrackCopyAnswersAsCopiesMadeOneByOne) {
  using Copy = OSStatus (*)(MusicTrack, MusicTimeStamp, MusicTimeStamp, MusicTrack, MusicTimeStamp);
  const std::pair<const char*, Copy> roads[] = {{"Merge", MusicTrackMerge},
                                                {"CopyInsert", MusicTrackCopyInsert}};
  for (const auto& [name, copy] : roads) {
    SCOPED_TRACE(name);
    const MusicTrack source = trackOf({{0, 0}, {1, 1}, {1, 2}});
    eventsOf(source);  // the source's events have ids, older than the destination's
    const MusicTrack destination = trackOf({{1, 9}});
    MusicEventIterator it;
    ASSERT_EQ(NewMusicEventIterator(destination, &it), noErr);
    MusicEventIteratorSeek(it, 1);
    MusicTrackClear(destination, 0, lengthOf(destination));
    ASSERT_EQ(copy(source, 0, lengthOf(source), destination, 0), noErr);
    EXPECT_EQ(standingOn(it), Standing(1, 1));
    DisposeMusicEventIterator(it);

    const MusicTrack zero = trackOf({{-0.0, 3}}), copied = trackOf({});
    ASSERT_EQ(copy(zero, 0, lengthOf(zero), copied, 0), noErr);
    ASSERT_EQ(timesOf(copied).size(), 1u);
    EXPECT_FALSE(std::signbit(timesOf(copied)[0])) << "the copy stands at 0";
    EXPECT_TRUE(std::signbit(timesOf(zero)[0])) << "the source keeps its -0";
  }
}

// Setting a note through an iterator is refused where adding it is: a note
// that never ends would make the track endless, and every whole-track copy
// (the sequencer's duplicate, its reset) refused.
TEST_F(MusicSequenceTest, SettingAnEventRefusesWhatAddingItRefuses) {
  MusicTrackNewMIDINoteEvent(track, 1, {0, 60, 100, 0, 1});
  MusicEventIterator it;
  ASSERT_EQ(NewMusicEventIterator(track, &it), noErr);
  for (const float duration : {-1.0f, NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(duration);
    const MIDINoteMessage note{0, 62, 100, 0, duration};
    EXPECT_EQ(MusicTrackNewMIDINoteEvent(track, 0, note), kAudio_ParamError);
    EXPECT_EQ(
        MusicEventIteratorSetEventInfo(it, kMusicEventType_MIDINoteMessage, MusicEventBytes(note)),
        kAudio_ParamError);
    EXPECT_EQ(eventsOf(track).at(0).data, MusicEventBytes(MIDINoteMessage{0, 60, 100, 0, 1}));
    EXPECT_EQ(lengthOf(track), 2);
  }
  MusicTrack copy;
  MusicSequenceNewTrack(sequence, &copy);
  EXPECT_EQ(MusicTrackMerge(track, 0, lengthOf(track), copy, 0), noErr);
  DisposeMusicEventIterator(it);
}

// No edit moves or copies an event past the latest beat (where an add
// refuses it): the edit is refused and changes nothing.
TEST_F(MusicSequenceTest, EditsThatWouldMoveAnEventPastTheLatestBeatAreRefused) {
  constexpr double kLatest = 1099511627776.0;  // 2^40
  struct Case {
    const char* name;
    std::function<OSStatus(MusicTrack, MusicTrack)> edit;
    OSStatus status;
  };
  const Case cases[] = {
      {"CopyInsert moving later events far on",
       [](MusicTrack t, MusicTrack) { return MusicTrackCopyInsert(t, 0, 1e300, t, 0); },
       kAudio_ParamError},
      {"CopyInsert of copies landing past it",
       [](MusicTrack t, MusicTrack d) { return MusicTrackCopyInsert(t, 0, 2, d, kLatest - 1); },
       kAudio_ParamError},
      {"CopyInsert moving the destination past it",
       [](MusicTrack t, MusicTrack d) { return MusicTrackCopyInsert(t, 0, kLatest, d, 0.5); },
       kAudio_ParamError},
      {"Merge of copies landing past it",
       [](MusicTrack t, MusicTrack d) { return MusicTrackMerge(t, 0, 2, d, kLatest - 1); },
       kAudio_ParamError},
      {"MoveEvents past it",
       [](MusicTrack t, MusicTrack) { return MusicTrackMoveEvents(t, 0, 2, kLatest); },
       kAudio_ParamError},
      {"a copy landing on it",
       [](MusicTrack t, MusicTrack d) { return MusicTrackCopyInsert(t, 1, 2, d, kLatest - 1); },
       noErr},
      {"a Cut of a range past it",
       [](MusicTrack t, MusicTrack) { return MusicTrackCut(t, 0.5, 1e300); }, noErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MusicTrack source = trackOf({{1, 1}, {2, 2}}), destination = trackOf({{1, 3}});
    const auto sourceBefore = eventsOf(source);
    const auto destinationBefore = eventsOf(destination);
    EXPECT_EQ(c.edit(source, destination), c.status);
    for (const auto& e : eventsOf(source)) EXPECT_LE(e.time, kLatest);
    for (const auto& e : eventsOf(destination)) EXPECT_LE(e.time, kLatest);
    if (c.status != noErr) {
      EXPECT_EQ(eventsOf(source), sourceBefore);
      EXPECT_EQ(eventsOf(destination), destinationBefore);
    }
  }
}

TEST_F(MusicSequenceTest, StandardMIDIFilesRoundTrip) {
  MusicTrack tempo;
  MusicSequenceGetTempoTrack(sequence, &tempo);
  MusicTrackNewExtendedTempoEvent(tempo, 0, 100);
  MusicTrackNewMetaEvent(tempo, 0, {0x58, {6, 3, 24, 8}});
  MusicTrackNewMetaEvent(track, 0, {0x03, {'P', 'i', 'a', 'n', 'o'}});
  MusicTrackNewMIDINoteEvent(track, 1, {1, 60, 100, 0, 0.5});
  MusicTrackNewMIDIChannelEvent(track, 1.25, {0xB2, 7, 100, 0});
  MusicTrackNewMIDIChannelEvent(track, 2, {0xC3, 5, 0, 0});
  const std::vector<uint8_t> sysex(300, 0x11);
  std::vector<uint8_t> message{0xF0};
  message.insert(message.end(), sysex.begin(), sysex.end());
  message.push_back(0xF7);
  MusicTrackNewMIDIRawDataEvent(track, 3, message);

  std::vector<uint8_t> file;
  ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType,
                                        kMusicSequenceFileFlags_EraseFile, 480, &file),
            noErr);
  ASSERT_GT(file.size(), 14u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MThd");

  MusicSequence loaded;
  NewMusicSequence(&loaded);
  ASSERT_EQ(MusicSequenceFileLoadData(loaded, file, kMusicSequenceFile_MIDIType, 0), noErr);
  uint32_t count = 0;
  MusicSequenceGetTrackCount(loaded, &count);
  ASSERT_EQ(count, 1u);
  MusicTrack loadedTrack, loadedTempo;
  MusicSequenceGetIndTrack(loaded, 0, &loadedTrack);
  MusicSequenceGetTempoTrack(loaded, &loadedTempo);
  EXPECT_EQ(eventsOf(loadedTrack), eventsOf(track));
  EXPECT_EQ(eventsOf(loadedTempo), eventsOf(tempo));
  DisposeMusicSequence(loaded);
}

TEST_F(MusicSequenceTest, MalformedFilesAreRefusedAndChangeNothing) {
  addControllers({1});
  std::vector<uint8_t> good;
  MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 480, &good);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<uint8_t> badRunningStatus = good;
  const std::vector<std::vector<uint8_t>> files = {
      {},
      {'M', 'T', 'h', 'd'},
      truncated,
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 0},  // division 0
      {'M', 'T',  'h', 'd', 0,   0,   0, 6, 0, 1, 0, 1,
       1,   0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 2, 0, 0x40},
      {'M', 'T', 'h',  'd', 0,   0,   0,   6,    0,    1,    0,
       1,   1,   0xE0, 'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF},
  };
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(MusicSequenceFileLoadData(sequence, files[i], kMusicSequenceFile_MIDIType, 0),
              kAudioFileInvalidFileError)
        << "file " << i;
  }
  EXPECT_EQ(
      MusicSequenceFileLoad(sequence, "file:///nowhere/none.mid", kMusicSequenceFile_MIDIType, 0),
      kAudioFileFileNotFoundError);
  // A device is no file, however much it would give.
  EXPECT_EQ(MusicSequenceFileLoad(sequence, "/dev/zero", kMusicSequenceFile_MIDIType, 0),
            kAudioFileInvalidFileError);
  uint32_t count = 0;
  MusicSequenceGetTrackCount(sequence, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(timesOf(track), std::vector<double>{1});
}

// A file whose events lie past the latest beat an edit accepts (2^40) is
// refused and says so: the sequence keeps what it held, and no track holds an
// event that every later CopyInsert onto it would be refused for. A file up to
// that beat loads and edits.
TEST_F(MusicSequenceTest, AFileWithEventsPastTheLatestBeatIsRefused) {
  // Division 1: each wait of 0x0FFFFFFF ticks is as many beats.
  const auto farFile = [](size_t waits) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < waits; ++i) {
      body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F});
      if (i == 0) body.push_back(0xB0);
      body.insert(body.end(), {7, 64});
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1,
                                 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
      file.push_back(static_cast<uint8_t>(body.size() >> shift));
    file.insert(file.end(), body.begin(), body.end());
    return file;
  };
  addControllers({1});
  platform::log::LogCapture capture;
  EXPECT_EQ(MusicSequenceFileLoadData(sequence, farFile(4200), kMusicSequenceFile_MIDIType, 0),
            kAudioFileInvalidFileError);
  EXPECT_TRUE(capture.contains("past the latest beat"));
  uint32_t count = 0;
  MusicSequenceGetTrackCount(sequence, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(timesOf(track), std::vector<double>{1});

  ASSERT_EQ(MusicSequenceFileLoadData(sequence, farFile(4096), kMusicSequenceFile_MIDIType, 0),
            noErr);
  MusicTrack loaded;
  ASSERT_EQ(MusicSequenceGetIndTrack(sequence, 0, &loaded), noErr);
  const auto times = timesOf(loaded);
  ASSERT_EQ(times.size(), 4096u);
  EXPECT_EQ(times.back(), 4096.0 * 0x0FFFFFFF);
  EXPECT_EQ(MusicTrackCopyInsert(loaded, 0x0FFFFFFF, 0x0FFFFFFF, loaded, 5), noErr);
  EXPECT_EQ(timesOf(loaded).at(0), 5);
}

TEST_F(MusicSequenceTest, LoadingReplacesTheSequenceAndPairsNotes) {
  // Format 0, 96 ticks: a note on 60 at 0, running status note on 64 at 48,
  // note on 60 velocity 0 (off) at 96, 64 never turned off; end at 192.
  const std::vector<uint8_t> file = {'M', 'T', 'h',  'd', 0,   0,    0,  6, 0,    0,    0,    1,
                                     0,   96,  'M',  'T', 'r', 'k',  0,  0, 0,    14,   0x00, 0x90,
                                     60,  100, 0x30, 64,  90,  0x30, 60, 0, 0x60, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> overlong = file;
  overlong[21] = 18;
  ASSERT_EQ(MusicSequenceFileLoadData(sequence, overlong, kMusicSequenceFile_AnyType, 0),
            kAudioFileInvalidFileError)
      << "the chunk's stated length runs past the file";
  ASSERT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_AnyType, 0), noErr);
  EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, 0, controller(1)), kAudio_ParamError)
      << "the old track was disposed";
  MusicTrack loaded;
  ASSERT_EQ(MusicSequenceGetIndTrack(sequence, 0, &loaded), noErr);
  const auto events = eventsOf(loaded);
  ASSERT_EQ(events.size(), 2u);
  const auto first = MusicEventRecord<MIDINoteMessage>(events[0].data.data());
  const auto second = MusicEventRecord<MIDINoteMessage>(events[1].data.data());
  EXPECT_EQ(first, (MIDINoteMessage{0, 60, 100, 0, 1}));
  EXPECT_EQ(events[1].time, 0.5);
  EXPECT_EQ(second, (MIDINoteMessage{0, 64, 90, 0, 1.5})) << "ends with its track";
  EXPECT_EQ(lengthOf(loaded), 2);
}

}  // namespace

TEST_F(MusicSequenceTest, ExportedNotesOfEveryVelocityAndAFarEventReadBackWhole) {
  // One note per velocity byte, each on its own beat, and a controller so far
  // on that the wait before it passes what one delta can say (2^28 ticks).
  for (int velocity = 0; velocity < 256; ++velocity) {
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, velocity,
                                         {0, 60, static_cast<uint8_t>(velocity), 0, 0.5f}),
              noErr);
  }
  const double far = 1'200'000;  // 576,000,000 ticks at 480 per beat
  ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, far, controller(7)), noErr);
  platform::log::LogCapture capture;
  std::vector<uint8_t> file;
  ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType,
                                        kMusicSequenceFileFlags_EraseFile, 480, &file),
            noErr);
  // 0 and 128...255 could not be note ons: each is named in the log.
  EXPECT_EQ(capture.entries().size(), 129u);
  EXPECT_TRUE(capture.contains("note 60 at beat 0 has velocity 0: written as 1"));
  EXPECT_TRUE(capture.contains("note 60 at beat 128 has velocity 128: written as 127"));

  MusicSequence loaded;
  NewMusicSequence(&loaded);
  ASSERT_EQ(MusicSequenceFileLoadData(loaded, file, kMusicSequenceFile_MIDIType, 0), noErr);
  MusicTrack loadedTrack;
  ASSERT_EQ(MusicSequenceGetIndTrack(loaded, 0, &loadedTrack), noErr);
  const auto events = eventsOf(loadedTrack);
  ASSERT_EQ(events.size(), 257u);
  for (int velocity = 0; velocity < 256; ++velocity) {
    SCOPED_TRACE(velocity);
    ASSERT_EQ(events[velocity].type, kMusicEventType_MIDINoteMessage);
    EXPECT_EQ(events[velocity].time, velocity);
    const auto note = MusicEventRecord<MIDINoteMessage>(events[velocity].data.data());
    EXPECT_EQ(note.velocity, std::clamp(velocity, 1, 127));
    EXPECT_EQ(note.duration, 0.5f);
  }
  EXPECT_EQ(events[256].time, far);
  EXPECT_EQ(events[256].data, eventsOf(track).back().data);
  DisposeMusicSequence(loaded);
}

namespace {

// The notes of a sequence's first track as a file can tell them: per
// channel and key, the note ons (tick, velocity) and the note offs (tick),
// each sorted. Overlapping notes of one key pair up in the order they came,
// which a file cannot tell otherwise.
struct KeyNotes {
  std::vector<std::pair<int64_t, int>> ons;
  std::vector<int64_t> offs;
  bool operator==(const KeyNotes&) const = default;
};
using NoteTable = std::map<std::pair<int, int>, KeyNotes>;

void sortTable(NoteTable& table) {
  for (auto& [key, notes] : table) {
    std::sort(notes.ons.begin(), notes.ons.end());
    std::sort(notes.offs.begin(), notes.offs.end());
  }
}

NoteTable notesOf(const MusicTrack& track, double ticksPerBeat) {
  NoteTable table;
  for (const auto& e : eventsOf(track)) {
    if (e.type != kMusicEventType_MIDINoteMessage) continue;
    const auto note = MusicEventRecord<MIDINoteMessage>(e.data.data());
    auto& notes = table[{note.channel, note.note}];
    notes.ons.push_back({std::llround(e.time * ticksPerBeat), note.velocity});
    notes.offs.push_back(std::llround((e.time + note.duration) * ticksPerBeat));
  }
  sortTable(table);
  return table;
}

// The first track of `file`, loaded into a new sequence, as a note table.
NoteTable loadedNotes(const std::vector<uint8_t>& file) {
  MusicSequence loaded;
  NewMusicSequence(&loaded);
  NoteTable table;
  MusicTrack track;
  if (MusicSequenceFileLoadData(loaded, file, kMusicSequenceFile_MIDIType, 0) == noErr &&
      MusicSequenceGetIndTrack(loaded, 0, &track) == noErr)
    table = notesOf(track, 480);
  DisposeMusicSequence(loaded);
  return table;
}

constexpr int64_t kLastTick = 4294967295;

}  // namespace

// Random notes (a few keys, so that they overlap; a quarter of them without
// length; a fifth of them within a few beats of the last tick a file holds)
// come back from a written file as they went in, but that an off past the
// last tick comes back at it.
TEST_F(MusicSequenceTest, RandomNotesRoundTripThroughAFile) {
  std::mt19937 random(29);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    MusicSequence written;
    NewMusicSequence(&written);
    MusicTrack notes;
    MusicSequenceNewTrack(written, &notes);
    NoteTable expected;
    for (int i = 0; i < 50; ++i) {
      const int channel = static_cast<int>(random() % 2);
      const int key = 60 + static_cast<int>(random() % 3);
      const int velocity = 1 + static_cast<int>(random() % 127);
      const int64_t on = random() % 5 == 0 ? kLastTick - static_cast<int64_t>(random() % 2000)
                                           : static_cast<int64_t>(random() % 2000);
      const int64_t length = random() % 4 == 0 ? 0 : static_cast<int64_t>(random() % 1000);
      ASSERT_EQ(MusicTrackNewMIDINoteEvent(
                    notes, static_cast<double>(on) / 480,
                    {static_cast<uint8_t>(channel), static_cast<uint8_t>(key),
                     static_cast<uint8_t>(velocity), 0, static_cast<float>(length / 480.0)}),
                noErr);
      auto& key_notes = expected[{channel, key}];
      key_notes.ons.push_back({on, velocity});
      key_notes.offs.push_back(std::min(on + length, kLastTick));
    }
    sortTable(expected);
    std::vector<uint8_t> file;
    ASSERT_EQ(MusicSequenceFileCreateData(written, kMusicSequenceFile_MIDIType, 0, 480, &file),
              noErr);
    EXPECT_EQ(loadedNotes(file), expected);
    DisposeMusicSequence(written);
  }
}

// The faults such sequences showed, written out: a note of no length is
// written as its on, then its off (the other way round it never ended), and
// a note whose off lies past the last tick ends at it (it read back as a
// note of no length).
TEST_F(MusicSequenceTest, NotesOfNoLengthAndPastTheLastTickAreWrittenToEnd) {
  const double lastBeat = static_cast<double>(kLastTick) / 480;
  ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 1, {9, 38, 100, 0, 0}), noErr);
  ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, lastBeat - 0.5, {0, 60, 90, 0, 2}), noErr);
  std::vector<uint8_t> file;
  ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 480, &file),
            noErr);
  const std::vector<uint8_t> drum = {0x83, 0x60, 0x99, 38, 100, 0x00, 0x89, 38, 0};
  EXPECT_NE(std::search(file.begin(), file.end(), drum.begin(), drum.end()), file.end());
  const auto notes = loadedNotes(file);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes.at({9, 38}), (KeyNotes{{{480, 100}}, {480}}));
  EXPECT_EQ(notes.at({0, 60}), (KeyNotes{{{kLastTick - 240, 90}}, {kLastTick}}));
}

// Files beyond the size the loaders take are refused, from bytes as from a
// file.
TEST_F(MusicSequenceTest, DataLargerThanTheBoundIsRefused) {
  addControllers({1});
  std::vector<uint8_t> file;
  MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 480, &file);
  // A chunk of another type, which a reader skips, fills the file to one
  // byte over the bound.
  const auto rest = static_cast<uint32_t>(kMusicSequenceFileSizeLimit + 1 - file.size() - 8);
  file.insert(file.end(), {'J', 'U', 'N', 'K', uint8_t(rest >> 24), uint8_t(rest >> 16),
                           uint8_t(rest >> 8), uint8_t(rest)});
  file.resize(kMusicSequenceFileSizeLimit + 1, 0);
  EXPECT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0),
            kAudioFileInvalidFileError);
  EXPECT_EQ(timesOf(track), std::vector<double>{1});
}

TEST_F(MusicSequenceTest, TempoEventsOfEveryTrackJoinTheTempoTrackInTimeOrder) {
  // Format 1, 96 ticks. The conductor: tempo 120 and a text at 0, tempo 60
  // at 2. The next track: a note from 0 to 1, a time signature at 1, tempo
  // 100 and a marker at 2.
  const std::vector<uint8_t> conductor = {
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x01, 0x09, 'C', 'o', 'n', 'd',
      'u',  'c',  't',  'o',  'r',  0x81, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00,
      0xFF, 0x2F, 0x00};
  const std::vector<uint8_t> notes = {
      0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02,
      0x18, 0x08, 0x60, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x00, 0xFF, 0x06, 0x04, 'M',
      'a',  'r',  'k',  0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  for (const auto* chunk : {&conductor, &notes}) {
    const auto n = static_cast<uint8_t>(chunk->size());
    file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, n});
    file.insert(file.end(), chunk->begin(), chunk->end());
  }
  ASSERT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0), noErr);
  MusicTrack tempo, loaded;
  MusicSequenceGetTempoTrack(sequence, &tempo);
  ASSERT_EQ(MusicSequenceGetIndTrack(sequence, 0, &loaded), noErr);
  const auto tempi = eventsOf(tempo);
  ASSERT_EQ(tempi.size(), 5u);
  const std::vector<std::pair<double, MusicEventType>> order = {
      {0, kMusicEventType_ExtendedTempo}, {0, kMusicEventType_Meta}, {1, kMusicEventType_Meta},
      {2, kMusicEventType_ExtendedTempo}, {2, kMusicEventType_ExtendedTempo}};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(tempi[i].time, order[i].first) << i;
    EXPECT_EQ(tempi[i].type, order[i].second) << i;
  }
  EXPECT_EQ(MusicEventRecord<ExtendedTempoEvent>(tempi[3].data.data()).bpm, 60) << "conductor's";
  EXPECT_EQ(MusicEventRecord<ExtendedTempoEvent>(tempi[4].data.data()).bpm, 100);
  MIDIMetaEvent meta;
  ASSERT_TRUE(MIDIMetaEventFromBytes(tempi[1].data.data(),
                                     static_cast<uint32_t>(tempi[1].data.size()), &meta));
  EXPECT_EQ(meta, (MIDIMetaEvent{0x01, {'C', 'o', 'n', 'd', 'u', 'c', 't', 'o', 'r'}}));
  ASSERT_TRUE(MIDIMetaEventFromBytes(tempi[2].data.data(),
                                     static_cast<uint32_t>(tempi[2].data.size()), &meta));
  EXPECT_EQ(meta, (MIDIMetaEvent{0x58, {3, 2, 24, 8}}));

  const auto events = eventsOf(loaded);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(MusicEventRecord<MIDINoteMessage>(events[0].data.data()),
            (MIDINoteMessage{0, 60, 100, 64, 1}));
  ASSERT_TRUE(MIDIMetaEventFromBytes(events[1].data.data(),
                                     static_cast<uint32_t>(events[1].data.size()), &meta));
  EXPECT_EQ(events[1].time, 2);
  EXPECT_EQ(meta, (MIDIMetaEvent{0x06, {'M', 'a', 'r', 'k'}}));
}

// The densest file there is, loaded: every event is there in file order (the
// value of event i is i & 0x7F, four to a tick), each held in about 9 bytes
// (a tick count, a type and its four-byte record; a struct of a double time,
// an id and its bytes took 24).
TEST_F(MusicSequenceTest, ADenseFileLoadsEveryEventInOrderAndCompactly) {
  constexpr size_t kEvents = 50'000;
  const auto file = testsupport::denseMIDIFile(kEvents, 96);
  const auto before = static_cast<double>(testsupport::allocatedBytes());
  ASSERT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0), noErr);
  const double held = static_cast<double>(testsupport::allocatedBytes()) - before;
  EXPECT_LT(held / kEvents, 10) << "bytes held per event";
  MusicTrack loaded;
  ASSERT_EQ(MusicSequenceGetIndTrack(sequence, 0, &loaded), noErr);
  const auto events = eventsOf(loaded);
  ASSERT_EQ(events.size(), kEvents);
  for (size_t i = 0; i < kEvents; ++i) {
    const Seen expected{static_cast<double>(i / 4) / 96, kMusicEventType_MIDIChannelMessage,
                        MusicEventBytes(MIDIChannelMessage{0xD0, uint8_t(i & 0x7F), 0, 0})};
    ASSERT_EQ(events[i], expected) << "event " << i;
  }
}

// A loaded track keeps its times as tick counts until a time no tick
// count holds comes in: every edit answers the same times, events and order
// on it as on a track built event by event at the same beats (which keeps
// plain beats), through the change of form and after it.
TEST_F(MusicSequenceTest, ALoadedTrackAnswersAsATrackBuiltByHandThroughEveryEdit) {
  constexpr size_t kEvents = 2'000;
  ASSERT_EQ(MusicSequenceFileLoadData(sequence, testsupport::denseMIDIFile(kEvents, 96),
                                      kMusicSequenceFile_MIDIType, 0),
            noErr);
  MusicTrack loaded, built;
  ASSERT_EQ(MusicSequenceGetIndTrack(sequence, 0, &loaded), noErr);
  ASSERT_EQ(MusicSequenceNewTrack(sequence, &built), noErr);
  for (const auto& e : eventsOf(loaded)) {
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(built, e.time, MusicEventRecord<MIDIChannelMessage>(
                                                               e.data.data())),
              noErr);
  }
  MusicEventIterator onLoaded, onBuilt;
  ASSERT_EQ(NewMusicEventIterator(loaded, &onLoaded), noErr);
  ASSERT_EQ(NewMusicEventIterator(built, &onBuilt), noErr);
  MusicTrack scratch;
  ASSERT_EQ(MusicSequenceNewTrack(sequence, &scratch), noErr);
  ASSERT_EQ(MusicTrackNewMIDIChannelEvent(scratch, 0.25, controller(9)), noErr);
  // Each edit is made on both tracks; the first ones keep to whole ticks.
  const std::vector<std::pair<const char*, std::function<OSStatus(const MusicTrack&)>>> edits = {
      {"an event on a tick", [](const MusicTrack& t) {
         return MusicTrackNewMIDIChannelEvent(t, 2.5, controller(1));
       }},
      {"a cut of whole ticks", [](const MusicTrack& t) { return MusicTrackCut(t, 1, 1.5); }},
      {"an event at -0", [](const MusicTrack& t) {
         return MusicTrackNewMIDIChannelEvent(t, -0.0, controller(3));
       }},
      {"an event between ticks", [](const MusicTrack& t) {
         return MusicTrackNewMIDIChannelEvent(t, 0.1, controller(2));
       }},
      {"a move between ticks", [](const MusicTrack& t) {
         return MusicTrackMoveEvents(t, 3, 4, 1.0 / 7);
       }},
      {"a copy inserted", [&](const MusicTrack& t) {
         return MusicTrackCopyInsert(scratch, 0, 1, t, 0.3);
       }},
      {"a merge", [&](const MusicTrack& t) { return MusicTrackMerge(scratch, 0, 1, t, 4.01); }},
      {"a clear", [](const MusicTrack& t) { return MusicTrackClear(t, 0.2, 0.4); }},
  };
  for (const auto& [name, edit] : edits) {
    ASSERT_EQ(edit(loaded), noErr) << name;
    ASSERT_EQ(edit(built), noErr) << name;
    const auto seen = eventsOf(loaded);
    const auto expected = eventsOf(built);
    ASSERT_EQ(seen, expected) << "after " << name;
    for (size_t i = 0; i < seen.size(); ++i) {
      ASSERT_EQ(std::signbit(seen[i].time), std::signbit(expected[i].time)) << name;
    }
    EXPECT_EQ(lengthOf(loaded), lengthOf(built)) << name;
    for (const auto& it : {onLoaded, onBuilt}) MusicEventIteratorNextEvent(it);
    MusicTimeStamp atLoaded = -1, atBuilt = -2;
    MusicEventIteratorGetEventInfo(onLoaded, &atLoaded, nullptr, nullptr, nullptr);
    MusicEventIteratorGetEventInfo(onBuilt, &atBuilt, nullptr, nullptr, nullptr);
    EXPECT_EQ(atLoaded, atBuilt) << "the iterators after " << name;
  }
  DisposeMusicEventIterator(onLoaded);
  DisposeMusicEventIterator(onBuilt);
}

// A sequencer keeps a copy of each loaded track to go back to: a whole
// track copied into an empty one shares its events, so a load is held once,
// and each side changes alone.
TEST_F(MusicSequenceTest, AWholeTrackCopiedIntoAnEmptyOneIsHeldOnceAndEachChangesAlone) {
  constexpr size_t kEvents = 20'000;
  const auto file = testsupport::denseMIDIFile(kEvents, 96);
  ASSERT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0), noErr);
  MusicTrack loaded, copy;
  ASSERT_EQ(MusicSequenceGetIndTrack(sequence, 0, &loaded), noErr);
  ASSERT_EQ(MusicSequenceNewTrack(sequence, &copy), noErr);
  const auto original = eventsOf(loaded);
  MusicEventIterator it;
  ASSERT_EQ(NewMusicEventIterator(loaded, &it), noErr);
  MusicEventIteratorSeek(it, 1);  // on event 384, the first of beat 1

  const auto before = static_cast<double>(testsupport::allocatedBytes());
  ASSERT_EQ(MusicTrackMerge(loaded, 0, lengthOf(loaded), copy, 0), noErr);
  const double held = static_cast<double>(testsupport::allocatedBytes()) - before;
  EXPECT_LT(held / kEvents, 4) << "bytes held per event by the copy";
  EXPECT_EQ(eventsOf(copy), original);
  EXPECT_EQ(lengthOf(copy), lengthOf(loaded));

  // The copy changes: the loaded track stays, and its iterator on its event.
  ASSERT_EQ(MusicTrackNewMIDIChannelEvent(copy, 0, controller(7)), noErr);
  ASSERT_EQ(MusicTrackClear(copy, 2, lengthOf(copy)), noErr);
  EXPECT_EQ(eventsOf(loaded), original);
  auto changed = eventsOf(copy);
  ASSERT_EQ(changed.size(), 2 * 384 + 1u);
  EXPECT_EQ(changed[4].data, MusicEventBytes(controller(7))) << "after the four of its time";
  changed.erase(changed.begin() + 4);
  EXPECT_EQ(changed, std::vector<Seen>(original.begin(), original.begin() + 2 * 384));
  MusicTimeStamp time = -1;
  std::shared_ptr<const void> data;
  MusicEventIteratorGetEventInfo(it, &time, nullptr, &data, nullptr);
  EXPECT_EQ(time, 1);
  EXPECT_EQ(static_cast<const uint8_t*>(data.get())[1], 384 & 0x7F);

  // The loaded track changes: the copy stays.
  const auto copied = eventsOf(copy);
  ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
  ASSERT_EQ(MusicTrackCut(loaded, 0, 1), noErr);
  EXPECT_EQ(eventsOf(loaded).size(), kEvents - 384 - 1);
  EXPECT_EQ(eventsOf(copy), copied);
  DisposeMusicEventIterator(it);
}
