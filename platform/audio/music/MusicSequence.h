#pragma once
// Stand-in for AudioToolbox's music sequences: a tempo track and ordinary
// tracks of timed events, the tempo map that turns beats into seconds, and
// Standard MIDI File loading and export.
//
// Every function may be called from any thread; the model guards itself with
// one lock (a player reads the tracks on its own thread while callers edit
// them). A call on a disposed or missing handle answers kAudio_ParamError.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/music/MusicEvents.h"
#include "platform/audio/music/MusicHandles.h"

namespace platform::audio {

// A new sequence with an empty tempo track (time resolution 480).
OSStatus NewMusicSequence(MusicSequence* outSequence);
// Disposes the sequence and its tracks; refused with
// kAudioToolboxErr_CannotDoInCurrentContext while a player plays it.
OSStatus DisposeMusicSequence(MusicSequence sequence);

// A new empty ordinary track, appended after the others.
OSStatus MusicSequenceNewTrack(MusicSequence sequence, MusicTrack* outTrack);
// Removes an ordinary track from its sequence and disposes it;
// kAudioToolboxErr_TrackNotFound when it is not one of the sequence's.
OSStatus MusicSequenceDisposeTrack(MusicSequence sequence, MusicTrack track);
// Number of ordinary tracks (the tempo track is not counted).
OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, uint32_t* outNumberOfTracks);
// kAudioToolboxErr_TrackIndexError for an index past the last track.
OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, uint32_t trackIndex,
                                  MusicTrack* outTrack);
OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack);
// Makes every ordinary track play to `endpoint`.
OSStatus MusicSequenceSetMIDIEndpoint(MusicSequence sequence, uint32_t endpoint);

// Conversions through the tempo track's extended tempo events (120 beats
// per minute before the first one). Not-a-number in, kAudio_ParamError out.
OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats,
                                         double* outSeconds);
OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, double seconds,
                                         MusicTimeStamp* outBeats);

// Loading a Standard MIDI File replaces the sequence's content: its ordinary
// tracks are disposed, the tempo track takes the file's tempo, time
// signature and other meta events of the first track of a format-1 file
// (of every track of a format-0 file), and each track of the file becomes an
// ordinary track holding its notes (a note off ends the earliest open note
// of its key and channel; a note never turned off ends at its track's end),
// channel messages, system exclusive data (raw data, F0 included) and meta
// events (the end of track excepted). A format-0 file gives one ordinary
// track. A file that cannot be read is refused (kAudioFileFileNotFoundError,
// kAudioFileInvalidFileError) and leaves the sequence as it was; so is
// anything but a regular file (a device, a FIFO, a folder) and a file larger
// than kMusicSequenceFileSizeLimit (kAudioFileInvalidFileError for both).
// A file with an event past the latest beat an event may stand at (2^40
// beats, see MusicTrack.h) is refused as well (kAudioFileInvalidFileError,
// logged), rather than loaded with its far events dropped or moved: the
// sequence holds the file as written or what it held before, never events
// that every later edit of their track would refuse. A note's end and a
// track's end may lie past that beat.
// `fileType` must be kMusicSequenceFile_MIDIType or kMusicSequenceFile_AnyType.
inline constexpr size_t kMusicSequenceFileSizeLimit = size_t{64} << 20;
OSStatus MusicSequenceFileLoad(MusicSequence sequence, const std::string& url,
                               MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags);
OSStatus MusicSequenceFileLoadData(MusicSequence sequence, const std::vector<uint8_t>& data,
                                   MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags);
// The sequence as a format-1 Standard MIDI File at `resolution` ticks per
// quarter note (0 means 480; at most 32767): the tempo track first, then the
// ordinary tracks; notes become note on and note off (channel & 0x0F). On
// one tick the offs of notes begun earlier come first and a note of no
// length has its off right after its on; an off past the last tick a file
// holds is written at that tick, and a note begun past it is left out (and
// logged).
OSStatus MusicSequenceFileCreateData(MusicSequence sequence, MusicSequenceFileTypeID fileType,
                                     MusicSequenceFileFlags flags, int16_t resolution,
                                     std::vector<uint8_t>* outData);

// Prints a description of the sequence (CAShow) through platform::log::print.
void CAShow(const MusicSequence& sequence);

}  // namespace platform::audio
