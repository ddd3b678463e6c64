/*
 * Edits and queries the timed events of a track, plus its length, loop, mute, solo and destination
 * settings. Calls that touch a track take the one model lock, check that the handle is live and
 * only then read or write. New events pass through one helper that validates and inserts them,
 * while moves, copy-inserts and merges share a routine that merges two ordered lists. Range edits
 * run their refusal checks before the first change, so a refused call leaves the track as it was.
 * Edits that rearrange events report the track as touched once its list is in its new state.
 */
#include "platform/audio/music/MusicTrack.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/audio/music/MusicModel.h"

namespace platform::audio {

namespace {

using Guard = std::lock_guard<std::mutex>;

// Equal ends pass: such a range selects the events at exactly that time, except in MusicTrackCut,
// whose end is exclusive, so there it selects none.
bool validRange(MusicTimeStamp start, MusicTimeStamp end) {
  return music::validTime(start) && music::validTime(end) && start <= end;
}

// Whether the events of `events` from `start` to `end`, moved by `shift`
// as a copy or a shift moves them, stay at or before the latest beat.
bool staysInTime(const MusicEventList& events, MusicTimeStamp start, MusicTimeStamp end,
                 double shift) {
  // The list is in time order and a constant shift keeps that order, so testing the latest event
  // of the range covers the others. With events at 2, 5 and 7, a range of 4 to 8 and a shift of
  // 10, past is 3 and the time tested is 17. If the last event at or before end lies before start,
  // the range is empty and nothing can go too far.
  const size_t past = events.firstAfter(end);
  if (past == 0 || events.time(past - 1) < start) return true;
  // This is the same clamped sum that insertCopies uses to place an event; the two must stay
  // alike, or a position accepted here could differ from the one stored.
  return music::validPosition(std::max(0.0, events.time(past - 1) + shift));
}

// Time and payload are checked before the lock is taken, since they depend only on the arguments.
// Whether the track is live must be tested under the lock, as another thread may dispose it until
// then.
OSStatus add(const MusicTrack& track, MusicTimeStamp time, MusicEventType type,
             const std::vector<uint8_t>& data) {
  if (!music::validPosition(time) || !MusicEventDataIsValid(type, data)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  music::insert(*track, time, type, EventData(data.data(), data.size()));
  return noErr;
}

// Gives a separate list, so that the caller can remove or shift the track's own events and still
// have the selected ones at their old times.
MusicEventList eventsIn(const OpaqueMusicTrack& track, MusicTimeStamp start, MusicTimeStamp end) {
  return track.events().filtered(
      [&](const MusicEvent& e) { return e.time >= start && e.time <= end; });
}

// Copies the events of `events` from `start` to `end` into `destination`,
// each moved by `shift`, as inserting them one at a time would place them
// (after the events of the same time). `events` may be the destination's own.
// In time order that is one merge: no list of the copies, and no insert that
// moves every later event (a whole track merged into another was quadratic).
// A whole track copied unmoved into an empty one shares its events (`from`,
// when given, is the track that holds `events`): they are the same, and
// their order is the order fresh copies would take, as nothing else is there
// (an event at -0 is the exception: a copy of it stands at 0).
// Events `moved` (taken out of the destination to go back at new times)
// keep their ids, so that iterators follow them; a constant shift keeps
// their order, so they always take the merge.
using Arrival = MusicEventList::Arrival;
// The caller holds the model lock and has already checked with staysInTime that the shifted events
// fit; nothing here can refuse.
void insertCopies(OpaqueMusicTrack& destination, const MusicEventList& events,
                  MusicTimeStamp start, MusicTimeStamp end, double shift,
                  const OpaqueMusicTrack* from = nullptr, Arrival arrival = Arrival::copied) {
  const auto copied = [&](const MusicEventList& list, size_t i) {
    const double time = list.time(i);
    return time >= start && time <= end;
  };
  // The clamp also normalizes a negative zero, because std::max returns its first argument when
  // both compare equal.
  const auto at = [&](const MusicEventList& list, size_t i) {
    return std::max(0.0, list.time(i) + shift);
  };
  // The first pass only measures: how many events are selected, whether they are in order, and how
  // far they reach. That decides between sharing, single inserts and the merge before the
  // destination is changed.
  size_t count = 0;
  bool inOrder = true;
  double last = 0;
  double latestEnd = 0;
  bool negativeZero = false;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!copied(events, i)) continue;
    const double time = at(events, i);
    inOrder = inOrder && (count == 0 || time >= last);
    last = time;
    // This end is taken at the unshifted time, which is right for its one use, the sharing branch,
    // where shift is 0.
    latestEnd = std::max(latestEnd, events[i].end());
    negativeZero = negativeZero || std::signbit(events.time(i));
    ++count;
  }
  if (count == 0) return;
  // Every event must be selected, or sharing would bring in events outside the range; a
  // destination with events of its own needs a real merge.
  if (from != nullptr && from != &destination && count == events.size() && shift == 0 &&
      !negativeZero && destination.events().empty()) {
    destination.shareEvents(*from);
    destination.length = std::max(destination.length, latestEnd);
    music::touched(destination);
    return;
  }
  if (!inOrder) {
    // The list is duplicated first because it may be the destination's own, which each insert
    // below changes while the loop is still reading it.
    const MusicEventList copies(events);
    for (size_t i = 0; i < copies.size(); ++i) {
      if (copied(copies, i)) music::insert(destination, at(copies, i), copies.type(i), copies.data(i));
    }
    return;
  }
  const auto& current = destination.events();
  // The result is built aside, as both current and events may refer to the destination's list; it
  // is replaced only after the last read.
  MusicEventList merged;
  merged.startLike(current);
  merged.reserve(current.size() + count);
  // Index of the next destination event not yet written to the result; those before it are already
  // in place.
  size_t kept = 0;
  const auto keep = [&] {
    merged.push(current, kept, current.time(kept), Arrival::kept);
    ++kept;
  };
  for (size_t i = 0; i < events.size(); ++i) {
    if (!copied(events, i)) continue;
    // Destination events at or before the copy's time go first, so a copy lands after its equals.
    // With own events at 1, 4, 4 and 6 and a copy landing at 4, the result is 1, 4, 4, the copy,
    // 6.
    const double time = at(events, i);
    while (kept < current.size() && current.time(kept) <= time) keep();
    merged.push(events, i, time, arrival);
    // The end is read from the event just pushed, so a note's end counts from its new time. The
    // length can grow here but never shrink.
    destination.length = std::max(destination.length, merged[merged.size() - 1].end());
  }
  while (kept < current.size()) keep();
  destination.setEvents(std::move(merged));
  music::touched(destination);
}

}  // namespace

OSStatus MusicTrackGetSequence(MusicTrack track, MusicSequence* outSequence) {
  Guard lock(music::lock());
  if (!music::live(track) || outSequence == nullptr) return kAudio_ParamError;
  *outSequence = track->sequence.lock();
  // A live track whose sequence no longer exists yields a null handle along with the error.
  return *outSequence ? noErr : kAudio_ParamError;
}

OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property,
                               MusicTrackLoopInfo* outValue) {
  Guard lock(music::lock());
  if (!music::live(track) || outValue == nullptr) return kAudio_ParamError;
  if (property != kSequenceTrackProperty_LoopInfo) return kAudio_ParamError;
  *outValue = track->loopInfo;
  return noErr;
}

OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property,
                               MusicTimeStamp* outValue) {
  Guard lock(music::lock());
  if (!music::live(track) || outValue == nullptr) return kAudio_ParamError;
  switch (property) {
    case kSequenceTrackProperty_TrackLength:
      *outValue = track->length;
      return noErr;
    case kSequenceTrackProperty_OffsetTime:
      *outValue = track->offsetTime;
      return noErr;
    default:
      return kAudio_ParamError;
  }
}

OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property, bool* outValue) {
  Guard lock(music::lock());
  if (!music::live(track) || outValue == nullptr) return kAudio_ParamError;
  switch (property) {
    case kSequenceTrackProperty_MuteStatus:
      *outValue = track->mute;
      return noErr;
    case kSequenceTrackProperty_SoloStatus:
      *outValue = track->solo;
      return noErr;
    default:
      return kAudio_ParamError;
  }
}

OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property, uint32_t* outValue) {
  Guard lock(music::lock());
  if (!music::live(track) || outValue == nullptr) return kAudio_ParamError;
  // The value is stored on the sequence, not on the track, so it is reached through the tempo
  // track's link to its sequence.
  if (property != kSequenceTrackProperty_TimeResolution || !track->isTempoTrack) {
    return kAudio_ParamError;
  }
  const auto sequence = track->sequence.lock();
  if (!sequence) return kAudio_ParamError;
  *outValue = sequence->timeResolution;
  return noErr;
}

OSStatus MusicTrackSetProperty(MusicTrack track, MusicTrackProperty property,
                               const MusicTrackLoopInfo& value) {
  // A duration of 0 is accepted, while a positive one below kShortestLoop is refused.
  if (property != kSequenceTrackProperty_LoopInfo || !music::validPosition(value.loopDuration) ||
      (value.loopDuration > 0 && value.loopDuration < music::kShortestLoop) ||
      value.numberOfLoops < 0) {
    return kAudio_ParamError;
  }
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  track->loopInfo = value;
  return noErr;
}

OSStatus MusicTrackSetProperty(MusicTrack track, MusicTrackProperty property,
                               MusicTimeStamp value) {
  if (!music::validTime(value)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  switch (property) {
    // The length is stored without looking at the events, so it may end up before the last of
    // them; a later insert can extend it again.
    case kSequenceTrackProperty_TrackLength:
      track->length = value;
      return noErr;
    case kSequenceTrackProperty_OffsetTime:
      track->offsetTime = value;
      return noErr;
    default:
      return kAudio_ParamError;
  }
}

OSStatus MusicTrackSetProperty(MusicTrack track, MusicTrackProperty property, bool value) {
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  switch (property) {
    case kSequenceTrackProperty_MuteStatus:
      track->mute = value;
      return noErr;
    case kSequenceTrackProperty_SoloStatus:
      track->solo = value;
      return noErr;
    default:
      return kAudio_ParamError;
  }
}

OSStatus MusicTrackSetDestMIDIEndpoint(MusicTrack track, uint32_t endpoint) {
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  if (track->isTempoTrack) return kAudioToolboxErr_IllegalTrackDestination;
  track->destinationEndpoint = endpoint;
  // Clearing the node keeps the two kinds of destination exclusive. Passing an endpoint of 0
  // therefore leaves the track with both at 0.
  track->destinationNode = 0;
  return noErr;
}

OSStatus MusicTrackGetDestMIDIEndpoint(MusicTrack track, uint32_t* outEndpoint) {
  Guard lock(music::lock());
  if (!music::live(track) || outEndpoint == nullptr) return kAudio_ParamError;
  *outEndpoint = track->destinationEndpoint;
  return noErr;
}

OSStatus MusicTrackSetDestNode(MusicTrack track, uint32_t node) {
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  if (track->isTempoTrack) return kAudioToolboxErr_IllegalTrackDestination;
  track->destinationNode = node;
  track->destinationEndpoint = 0;
  return noErr;
}

OSStatus MusicTrackGetDestNode(MusicTrack track, uint32_t* outNode) {
  Guard lock(music::lock());
  if (!music::live(track) || outNode == nullptr) return kAudio_ParamError;
  *outNode = track->destinationNode;
  return noErr;
}

OSStatus MusicTrackNewMIDINoteEvent(MusicTrack track, MusicTimeStamp time,
                                    const MIDINoteMessage& message) {
  return add(track, time, kMusicEventType_MIDINoteMessage, MusicEventBytes(message));
}

OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack track, MusicTimeStamp time,
                                       const MIDIChannelMessage& message) {
  return add(track, time, kMusicEventType_MIDIChannelMessage, MusicEventBytes(message));
}

OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack track, MusicTimeStamp time,
                                       const std::vector<uint8_t>& data) {
  // An injected failure is consulted before the arguments are checked, so it is returned even for
  // a call that would have been refused anyway.
  if (const OSStatus failure = music::injected("MusicTrackNewMIDIRawDataEvent"); failure != noErr)
    return failure;
  // The size is tested before the event bytes are built from the data.
  if (data.size() > std::numeric_limits<uint32_t>::max()) return kAudio_ParamError;
  return add(track, time, kMusicEventType_MIDIRawData, MIDIRawDataBytes(data));
}

OSStatus MusicTrackNewMetaEvent(MusicTrack track, MusicTimeStamp time, const MIDIMetaEvent& event) {
  if (const OSStatus failure = music::injected("MusicTrackNewMetaEvent"); failure != noErr)
    return failure;
  if (event.data.size() > std::numeric_limits<uint32_t>::max()) return kAudio_ParamError;
  return add(track, time, kMusicEventType_Meta, MIDIMetaEventBytes(event));
}

OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack track, MusicTimeStamp time, double bpm) {
  {
    // This lock ends with its block because add takes the same std::mutex, which a thread must not
    // lock twice. A track that is not live passes through here and is refused by add with
    // kAudio_ParamError.
    Guard lock(music::lock());
    if (music::live(track) && !track->isTempoTrack) return kAudioToolboxErr_InvalidEventType;
  }
  return add(track, time, kMusicEventType_ExtendedTempo, MusicEventBytes(ExtendedTempoEvent{bpm}));
}

OSStatus MusicTrackNewUserEvent(MusicTrack track, MusicTimeStamp time,
                                const std::vector<uint8_t>& data) {
  if (data.size() > std::numeric_limits<uint32_t>::max()) return kAudio_ParamError;
  // User events are stored in the same byte layout as raw MIDI data; only the event type tells
  // them apart.
  return add(track, time, kMusicEventType_User, MIDIRawDataBytes(data));
}

OSStatus MusicTrackClear(MusicTrack track, MusicTimeStamp start, MusicTimeStamp end) {
  if (!validRange(start, end)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  // The track's length is left alone, even when its last events go.
  track->removeEvents([&](const MusicEvent& e) { return e.time >= start && e.time <= end; });
  music::touched(*track);
  return noErr;
}

OSStatus MusicTrackCut(MusicTrack track, MusicTimeStamp start, MusicTimeStamp end) {
  if (!validRange(start, end)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  // An event exactly at end survives and is moved to start. Cutting 4 to 8 from events at 4, 6, 8
  // and 10 removes the first two and leaves the others at 4 and 6.
  track->removeEvents([&](const MusicEvent& e) { return e.time >= start && e.time < end; });
  // start + (time - end) rather than time - (end - start): it never rounds
  // below start (onto the events kept before it), and it keeps the order.
  auto& events = track->editEvents();
  events.shiftFrom(events.firstAtOrAfter(end), [&](double time) { return start + (time - end); });
  // Only the part of the range that lies within the length is taken off. For a cut of 4 to 8, a
  // length of 10 becomes 6, a length of 6 becomes 4, and a length of 3 stays 3.
  track->length = std::max(
      0.0, track->length - (std::min(end, track->length) - std::min(start, track->length)));
  music::touched(*track);
  return noErr;
}

OSStatus MusicTrackMoveEvents(MusicTrack track, MusicTimeStamp start, MusicTimeStamp end,
                              MusicTimeStamp moveTime) {
  if (!validRange(start, end) || !std::isfinite(moveTime)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  // The selected events are held aside because the originals are removed before they go back in at
  // their new times.
  const auto moving = eventsIn(*track, start, end);
  for (size_t i = 0; i < moving.size(); ++i) {
    // A negative moveTime is allowed as long as no event crosses 0. Without this test the clamp in
    // insertCopies would pile such events up at 0 instead of refusing the move.
    if (moving.time(i) + moveTime < 0) return kAudio_ParamError;
  }
  if (!staysInTime(moving, start, end, moveTime)) return kAudio_ParamError;
  track->removeEvents([&](const MusicEvent& e) { return e.time >= start && e.time <= end; });
  // Moved events go after those already standing at their new time, and may extend the track's
  // length.
  insertCopies(*track, moving, start, end, moveTime, nullptr, Arrival::moved);
  return noErr;
}

OSStatus MusicTrackCopyInsert(MusicTrack source, MusicTimeStamp start, MusicTimeStamp end,
                              MusicTrack destination, MusicTimeStamp insertTime) {
  if (!validRange(start, end) || !music::validPosition(insertTime)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(source) || !music::live(destination)) return kAudio_ParamError;
  const double span = end - start;
  // Both the copies and the destination's later events are checked before anything moves. The
  // infinite end takes in everything from insertTime onward.
  if (!staysInTime(source->events(), start, end, insertTime - start) ||
      !staysInTime(destination->events(), insertTime, INFINITY, span)) {
    return kAudio_ParamError;
  }
  // The copies are taken before the shift below, since source and destination may be the same
  // track and the shift would then change the source's times.
  const auto copies = eventsIn(*source, start, end);
  if (span > 0) {
    auto& events = destination->editEvents();
    // The gap opens before the copies go in. Inserting the range 2 to 4 at 10 moves an event at 10
    // to 12; a source event at 3 lands at 11, and one at 4 lands at 12, after the moved one.
    events.shiftFrom(events.firstAtOrAfter(insertTime), [&](double time) { return time + span; });
    // A track ending at or before insertTime has nothing to push back; its length then grows only
    // as far as the copies reach.
    if (destination->length > insertTime) destination->length += span;
    music::touched(*destination);
  }
  insertCopies(*destination, copies, start, end, insertTime - start);
  return noErr;
}

OSStatus MusicTrackMerge(MusicTrack source, MusicTimeStamp start, MusicTimeStamp end,
                         MusicTrack destination, MusicTimeStamp insertTime) {
  if (!validRange(start, end) || !music::validPosition(insertTime)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(source) || !music::live(destination)) return kAudio_ParamError;
  if (!staysInTime(source->events(), start, end, insertTime - start)) return kAudio_ParamError;
  // No separate copy of the source is needed, even when a track is merged into itself, as
  // insertCopies reads the list to its end before replacing it. Passing the source track is what
  // permits sharing its events.
  insertCopies(*destination, source->events(), start, end, insertTime - start, source.get());
  return noErr;
}

}  // namespace platform::audio
