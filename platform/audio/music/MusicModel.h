#pragma once
// Inside of the music sequencing stand-in (not for callers): the objects
// behind the handles and the one lock that guards all of them. Every public
// function takes the lock for its whole work; none calls out of the stand-in
// while holding it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio/music/MusicEventList.h"
#include "platform/audio/music/MusicEvents.h"
#include "platform/audio/music/MusicHandles.h"

namespace platform::audio {

// A player of a sequence, told (under the lock) just before the sequence's
// tempo map changes, while the old map still holds: it keeps its place.
class TempoListener {
 public:
  virtual void tempoWillChange() = 0;

 protected:
  ~TempoListener() = default;
};

class OpaqueMusicTrack {
 public:
  std::weak_ptr<OpaqueMusicSequence> sequence;
  bool disposed = false;
  bool isTempoTrack = false;
  // The events, sorted by time (events of one time in the order they came
  // to it, which their ranks follow; an event keeps its id when an edit
  // moves it). A copy of a whole track into an empty
  // one shares them until either side changes: a loaded track and its
  // keepsake copy (a sequencer's init track) hold them once.
  const MusicEventList& events() const { return *events_; }
  // For a change: the track's own events (copied first while shared).
  MusicEventList& editEvents();
  // Takes `events` as they are (already in order).
  void setEvents(MusicEventList events);
  // Shares the events of `other` (this track's own are dropped).
  void shareEvents(const OpaqueMusicTrack& other);
  bool sharesEvents() const { return events_.use_count() > 1; }
  // Gives the events ids for an iterator to find its place by; the track
  // keeps ids from then on (whatever replaces or shares its events).
  void giveEventIds();
  // Removes the events `remove` holds for; while shared, copies only the
  // others.
  template <typename Predicate>
  void removeEvents(Predicate remove) {
    willChange();
    if (events_.use_count() == 1) {
      events_->eraseIf(remove);
      return;
    }
    setEvents(events_->filtered([&](const MusicEvent& e) { return !remove(e); }));
  }
  MusicTimeStamp length = 0;
  MusicTrackLoopInfo loopInfo;
  MusicTimeStamp offsetTime = 0;
  bool mute = false;
  bool solo = false;
  uint32_t destinationEndpoint = 0;
  uint32_t destinationNode = 0;
  uint64_t generation = 0;  // moves on with every change of `events`
  // The generation at which the track last took another's events whole
  // (shareEvents): their ids are the other's, so an iterator that stood
  // here before must not look for its own among them.
  uint64_t sharedSince = 0;

 private:
  // Every change of the events comes through here first: a change of the
  // tempo track tells the sequence's players.
  void willChange();

  std::shared_ptr<MusicEventList> events_ = std::make_shared<MusicEventList>();
};

class OpaqueMusicSequence {
 public:
  bool disposed = false;
  MusicTrack tempoTrack;
  std::vector<MusicTrack> tracks;
  uint32_t timeResolution = 480;  // ticks per quarter note of the tempo track
  int playersPlaying = 0;
  std::vector<std::weak_ptr<TempoListener>> tempoListeners;  // the players playing it
};

namespace music {

std::mutex& lock();
uint64_t nextEventId();
// The first of `count` ids in a row, taken at once.
uint64_t nextEventIds(size_t count);

// Adds an event in time order (after the events of the same time) and
// extends the track's length to the event's end; answers its index. `data`
// must not lie in the track's events.
size_t insert(OpaqueMusicTrack& track, MusicTimeStamp time, MusicEventType type, EventData data);
void touched(OpaqueMusicTrack& track);

// The status a test made `function` fail with (noErr when none), counting
// the call.
OSStatus injected(std::string_view function);

// The latest beat anything may stand at (2^40 beats, some 35,000 years at
// 60 BPM): past it a beat no longer resolves ticks or loop passes.
inline constexpr MusicTimeStamp kLatestBeat = 1099511627776.0;
// The shortest loop a track takes (a 1024th of a beat); 0 is no loop.
inline constexpr MusicTimeStamp kShortestLoop = 1.0 / 1024;

// Finite and at or after beat 0 (ends of ranges, lengths).
bool validTime(MusicTimeStamp time);
// A valid time not past kLatestBeat (where events, the play position and
// loops may stand).
bool validPosition(MusicTimeStamp time);
bool live(const MusicTrack& track);
bool live(const MusicSequence& sequence);

// The velocity a note on carries: 1...127, since 0 would turn it into a note
// off.
uint8_t noteOnVelocity(uint8_t velocity);
// The MIDI messages of an event (channel & 0x0F, data bytes & 0x7F, a note
// on's velocity as noteOnVelocity): a note's note on and note off, a channel
// message's two or three bytes (nothing for a status outside 0x80...0xEF).
std::vector<uint8_t> noteOnBytes(const MIDINoteMessage& note);
std::vector<uint8_t> noteOffBytes(const MIDINoteMessage& note);
std::vector<uint8_t> channelMessageBytes(const MIDIChannelMessage& message);

// The tempo map of a sequence: seconds from beat 0 to `beats`, and back.
// Without tempo events time runs at 120 beats per minute.
double secondsForBeats(const OpaqueMusicSequence& sequence, double beats);
double beatsForSeconds(const OpaqueMusicSequence& sequence, double seconds);

}  // namespace music

}  // namespace platform::audio
