#pragma once
// Stand-in for AudioToolbox's music tracks: timed events kept in time order
// (events of equal time in the order they arrived), a length in beats, loop
// settings, mute and solo, and where the track plays to.
//
// Rules of the model:
// - Events lie at finite times of 0 or more, not past the latest beat
//   (2^40); anything else is refused with kAudio_ParamError and changes
//   nothing, whether an event is added, moved or copied.
// - Adding events (one by one, or by copy-insert or merge) extends the
//   track's length to the end of the last event added (a note's end);
//   writing the length property sets it as given (finite, 0 or more) and
//   removes no event.
// - A range [start, end] of Clear, CopyInsert and Merge holds the events at
//   both ends, so [0, length] is the whole track; start must not exceed end.
// - Every edit leaves the events in time order, however its arithmetic
//   rounds; an event an edit moves (Cut, MoveEvents, CopyInsert, an
//   iterator's SetEventTime) keeps its identity, so iterators follow it.
// - Extended tempo events belong on the tempo track only, with a tempo above
//   0; the time resolution is a property of the tempo track only.
// Every function may be called from any thread (see MusicSequence.h).

#include <cstdint>
#include <vector>

#include "platform/audio/music/MusicEvents.h"
#include "platform/audio/music/MusicHandles.h"

namespace platform::audio {

OSStatus MusicTrackGetSequence(MusicTrack track, MusicSequence* outSequence);

// Properties, each of one type: loop info (MusicTrackLoopInfo), offset time
// and track length (MusicTimeStamp), mute and solo (bool), time resolution
// (uint32_t, read only). A property read or written as another type answers
// kAudio_ParamError. A loop of negative or undefined duration, or a negative
// count, is refused.
OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property,
                               MusicTrackLoopInfo* outValue);
OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property,
                               MusicTimeStamp* outValue);
OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property, bool* outValue);
OSStatus MusicTrackGetProperty(MusicTrack track, MusicTrackProperty property, uint32_t* outValue);
OSStatus MusicTrackSetProperty(MusicTrack track, MusicTrackProperty property,
                               const MusicTrackLoopInfo& value);
OSStatus MusicTrackSetProperty(MusicTrack track, MusicTrackProperty property, MusicTimeStamp value);
OSStatus MusicTrackSetProperty(MusicTrack track, MusicTrackProperty property, bool value);

// Where the track's events go while a player plays; setting one clears the
// other. The tempo track has no destination (kAudioToolboxErr_IllegalTrackDestination).
OSStatus MusicTrackSetDestMIDIEndpoint(MusicTrack track, uint32_t endpoint);
OSStatus MusicTrackGetDestMIDIEndpoint(MusicTrack track, uint32_t* outEndpoint);
OSStatus MusicTrackSetDestNode(MusicTrack track, uint32_t node);
OSStatus MusicTrackGetDestNode(MusicTrack track, uint32_t* outNode);

// --- adding events ----------------------------------------------------------
// A note of negative, infinite or undefined duration is refused.
OSStatus MusicTrackNewMIDINoteEvent(MusicTrack track, MusicTimeStamp time,
                                    const MIDINoteMessage& message);
OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack track, MusicTimeStamp time,
                                       const MIDIChannelMessage& message);
// Raw (system-exclusive) data; more than 4294967295 bytes are refused.
OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack track, MusicTimeStamp time,
                                       const std::vector<uint8_t>& data);
OSStatus MusicTrackNewMetaEvent(MusicTrack track, MusicTimeStamp time, const MIDIMetaEvent& event);
OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack track, MusicTimeStamp time, double bpm);
OSStatus MusicTrackNewUserEvent(MusicTrack track, MusicTimeStamp time,
                                const std::vector<uint8_t>& data);

// --- editing ranges ---------------------------------------------------------
// Removes the events of [start, end].
OSStatus MusicTrackClear(MusicTrack track, MusicTimeStamp start, MusicTimeStamp end);
// Removes the events of [start, end) and moves later events earlier by
// end - start (an event at `time` goes to start + (time - end), never before
// start); the length shrinks by as much (not below 0).
OSStatus MusicTrackCut(MusicTrack track, MusicTimeStamp start, MusicTimeStamp end);
// Moves the events of [start, end] by `moveTime` beats; refused when one
// would move before 0 or past the latest beat.
OSStatus MusicTrackMoveEvents(MusicTrack track, MusicTimeStamp start, MusicTimeStamp end,
                              MusicTimeStamp moveTime);
// Copies the source's events of [start, end] to `destination` at
// insertTime + (event time - start), after moving the destination's events
// at or after insertTime later by end - start; refused when a copy or a
// moved event would land past the latest beat.
OSStatus MusicTrackCopyInsert(MusicTrack source, MusicTimeStamp start, MusicTimeStamp end,
                              MusicTrack destination, MusicTimeStamp insertTime);
// Adds copies of the source's events of [start, end] to `destination` at
// insertTime + (event time - start); the destination's own events stay.
// Refused when a copy would land past the latest beat.
OSStatus MusicTrackMerge(MusicTrack source, MusicTimeStamp start, MusicTimeStamp end,
                         MusicTrack destination, MusicTimeStamp insertTime);

}  // namespace platform::audio
