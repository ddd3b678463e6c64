/*
 * Carries out changes to a track's events, which tracks may share, and supplies what goes with
 * them: event ids, time checks, MIDI bytes, beat and second conversion, and failures set by tests.
 * A change first warns the tempo listeners, then copies or replaces the list, and the generation
 * moves on last. The tempo map is rebuilt from the tempo track at each conversion, so no cached
 * map can go stale.
 */
#include "platform/audio/music/MusicModel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <string>

#include "platform/audio/music/MusicTesting.h"

namespace platform::audio {

// Must run before `events_` changes, since listeners may still convert by the old tempo map.
// Listeners that are gone are skipped.
void OpaqueMusicTrack::willChange() {
  if (!isTempoTrack) return;
  if (const auto owner = sequence.lock()) {
    for (const auto& weak : owner->tempoListeners) {
      if (const auto listener = weak.lock()) listener->tempoWillChange();
    }
  }
}

MusicEventList& OpaqueMusicTrack::editEvents() {
  willChange();
  // Another owner would see the edit, so a shared list is copied first. References taken from
  // events() before this may then refer to the other track's list.
  if (events_.use_count() != 1) events_ = std::make_shared<MusicEventList>(*events_);
  return *events_;
}

void OpaqueMusicTrack::setEvents(MusicEventList events) {
  willChange();
  // Asks the outgoing list, so this must precede the replacement. Unlike shareEvents, this leaves
  // `generation` to the caller.
  if (events_->hasIds()) events.giveIds();
  events_ = std::make_shared<MusicEventList>(std::move(events));
}

void OpaqueMusicTrack::shareEvents(const OpaqueMusicTrack& other) {
  willChange();
  const bool ids = events_->hasIds();
  events_ = other.events_;
  if (ids) events_->giveIds();  // the same for both: they only place iterators
  sharedSince = ++generation;
}

// Leaves a shared list shared and warns no listener, as ids change neither times nor data.
void OpaqueMusicTrack::giveEventIds() {
  events_->giveIds();
}

namespace music {

std::mutex& lock() {
  // Never deleted, so the mutex still works while static objects are destroyed at exit.
  static auto* mutex = new std::mutex;
  return *mutex;
}

namespace {

std::atomic<uint64_t>& nextId() {
  static std::atomic<uint64_t> next{1};
  return next;
}

}  // namespace

uint64_t nextEventId() {
  return nextId()++;
}

uint64_t nextEventIds(size_t count) {
  // Answers the counter's old value: at 5, a count of 3 takes 5, 6 and 7 and leaves 8 as next.
  return nextId().fetch_add(count);
}

void touched(OpaqueMusicTrack& track) {
  ++track.generation;
}

size_t insert(OpaqueMusicTrack& track, MusicTimeStamp time, MusicEventType type, EventData data) {
  auto& events = track.editEvents();
  const size_t at = events.firstAfter(time);
  events.insert(at, time, type, data.data(), data.size());
  // Only ever lengthens the track: a note at beat 4 lasting 2 makes a length of 5 into 6, but
  // leaves 8 alone.
  track.length = std::max(track.length, events[at].end());
  touched(track);
  return at;
}

namespace {

struct Failure {
  OSStatus status;
  int times;
};

// Separate from lock(), which is not recursive, so injected() can also be called with that one
// held.
std::mutex& failuresLock() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<std::string, Failure, std::less<>>& failures() {
  static auto* map = new std::map<std::string, Failure, std::less<>>;
  return *map;
}

}  // namespace

OSStatus injected(std::string_view function) {
  std::lock_guard lock(failuresLock());
  const auto it = failures().find(function);
  if (it == failures().end()) return noErr;
  const OSStatus status = it->second.status;
  // Only a positive count runs down: 2 fails two calls, then the entry goes. A negative one lasts
  // until cleared. The status is copied out before the erase.
  if (it->second.times > 0 && --it->second.times == 0) failures().erase(it);
  return status;
}

bool validTime(MusicTimeStamp time) {
  return std::isfinite(time) && time >= 0;
}

bool validPosition(MusicTimeStamp time) {
  return validTime(time) && time <= kLatestBeat;
}

bool live(const MusicTrack& track) {
  return track && !track->disposed;
}

bool live(const MusicSequence& sequence) {
  return sequence && !sequence->disposed;
}

uint8_t noteOnVelocity(uint8_t velocity) {
  return std::clamp<uint8_t>(velocity, 1, 127);
}

std::vector<uint8_t> noteOnBytes(const MIDINoteMessage& note) {
  return {static_cast<uint8_t>(0x90 | (note.channel & 0x0F)),
          static_cast<uint8_t>(note.note & 0x7F), noteOnVelocity(note.velocity)};
}

std::vector<uint8_t> noteOffBytes(const MIDINoteMessage& note) {
  return {static_cast<uint8_t>(0x80 | (note.channel & 0x0F)),
          static_cast<uint8_t>(note.note & 0x7F),
          static_cast<uint8_t>(note.releaseVelocity & 0x7F)};
}

std::vector<uint8_t> channelMessageBytes(const MIDIChannelMessage& message) {
  if (message.status < 0x80 || message.status > 0xEF) return {};
  std::vector<uint8_t> bytes{message.status, static_cast<uint8_t>(message.data1 & 0x7F)};
  const int kind = message.status >> 4;
  // Program change (0xC) and channel pressure (0xD) carry a single data byte.
  if (kind != 0xC && kind != 0xD) bytes.push_back(message.data2 & 0x7F);
  return bytes;
}

namespace {

struct TempoPoint {
  double beat;
  double bpm;
};

// Answers at least one point, in beat order because the track's events are sorted. Of several
// tempos at one beat the last wins, since the spans between them are empty.
std::vector<TempoPoint> tempoMap(const OpaqueMusicSequence& sequence) {
  std::vector<TempoPoint> points;
  if (sequence.tempoTrack) {
    for (const auto e : sequence.tempoTrack->events()) {
      if (e.type != kMusicEventType_ExtendedTempo || e.data.size() < sizeof(ExtendedTempoEvent))
        continue;
      const double bpm = MusicEventRecord<ExtendedTempoEvent>(e.data.data()).bpm;
      if (bpm > 0 && std::isfinite(bpm)) points.push_back({e.time, bpm});
    }
  }
  if (points.empty() || points.front().beat > 0) points.insert(points.begin(), {0, 120});
  return points;
}

}  // namespace

// Adds up the spans before `beats`, each at its own tempo. With 120 BPM from 0 and 60 from beat 4,
// beat 6 is 2 + 2 = 4 seconds.
double secondsForBeats(const OpaqueMusicSequence& sequence, double beats) {
  const auto points = tempoMap(sequence);
  double seconds = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const double from = points[i].beat;
    const double to = i + 1 < points.size() ? points[i + 1].beat : beats;
    if (beats <= from && i > 0) break;
    const double span = std::min(to, beats) - from;
    seconds += span * 60 / points[i].bpm;
    if (beats <= to) break;
  }
  return seconds;
}

double beatsForSeconds(const OpaqueMusicSequence& sequence, double seconds) {
  const auto points = tempoMap(sequence);
  double elapsed = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const bool last = i + 1 == points.size();
    const double spanSeconds =
        last ? 0 : (points[i + 1].beat - points[i].beat) * 60 / points[i].bpm;
    // The last tempo has no end and takes whatever is left. In the same map 3 seconds is 4 + 1 =
    // beat 5; exactly 2 seconds falls to the second tempo.
    if (last || seconds < elapsed + spanSeconds) {
      return points[i].beat + (seconds - elapsed) * points[i].bpm / 60;
    }
    elapsed += spanSeconds;
  }
  return 0;
}

}  // namespace music

namespace testing {

void injectMusicFailure(std::string_view function, OSStatus status, int times) {
  // A stored 0 would fail every call, because injected() counts down only positive numbers.
  if (times == 0) return;
  std::lock_guard lock(music::failuresLock());
  music::failures()[std::string(function)] = {status, times};
}

void clearMusicFailures() {
  std::lock_guard lock(music::failuresLock());
  music::failures().clear();
}

}  // namespace testing

}  // namespace platform::audio
