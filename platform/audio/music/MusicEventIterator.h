#pragma once
// Stand-in for AudioToolbox's music event iterators: a cursor over one
// track's events in time order, which can read, change and delete the event
// it stands on.
//
// An iterator stays sound when its track changes under it: it keeps to the
// event it stood on while that event exists, wherever a change moves it (a
// Cut, a CopyInsert, MusicTrackMoveEvents, another iterator's SetEventTime:
// a move keeps the event's identity), and otherwise stands on the first
// event after where that event was (copies an edit brought in count as
// after it). Data handed
// out by MusicEventIteratorGetEventInfo is the caller's own copy, so it stays
// readable after the event is changed or deleted (it then shows the old
// bytes). On a disposed track an iterator has no events.
// Any thread; one iterator is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/music/MusicEvents.h"
#include "platform/audio/music/MusicHandles.h"

namespace platform::audio {

// An iterator standing on the track's first event (past the end when empty).
OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator);
OSStatus DisposeMusicEventIterator(MusicEventIterator iterator);

// Stands on the first event at or after `time` (past the end when none).
OSStatus MusicEventIteratorSeek(MusicEventIterator iterator, MusicTimeStamp time);
// kAudioToolboxErr_EndOfTrack past the end; kAudioToolboxErr_StartOfTrack
// before the first event (the iterator stays).
OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator iterator);

OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, bool* outHasCurEvent);
OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator iterator, bool* outHasNextEvent);
OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator iterator, bool* outHasPrevEvent);

// The current event: its time stamp, type, data (the record's bytes) and
// data size. kAudioToolboxErr_EndOfTrack when there is none. Any output may
// be nullptr.
OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                        MusicEventType* outEventType,
                                        std::shared_ptr<const void>* outEventData,
                                        uint32_t* outEventDataSize);
// Replaces the current event's data (and type); refused with
// kAudio_ParamError whatever adding the event would refuse (a malformed
// record, a note of negative, infinite or undefined duration...).
OSStatus MusicEventIteratorSetEventInfo(MusicEventIterator iterator, MusicEventType type,
                                        const std::vector<uint8_t>& data);
// Moves the current event to `time`; the iterator stays on it.
OSStatus MusicEventIteratorSetEventTime(MusicEventIterator iterator, MusicTimeStamp time);
// Deletes the current event; the iterator then stands on the following one.
OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator iterator);

}  // namespace platform::audio
