#pragma once
// The vocabulary of the music sequencing stand-in (AudioToolbox's music
// sequences, tracks, iterators and players): time stamps, event types, the
// records that carry each event's data, track properties and result codes.
//
// An event's data is held as the platform lays the record out in memory, so
// code that reads it through an iterator sees the platform's layout:
//   MIDI note message     channel, note, velocity, release velocity (UInt8
//                         each), then duration (Float32): 8 bytes
//   MIDI channel message  status, data1, data2, reserved: 4 bytes
//   extended tempo        beats per minute (Float64): 8 bytes
//   meta event            meta type (UInt8), 3 unused bytes, data length
//                         (UInt32), then the data
//   raw data, user data   length (UInt32), then the data
// Records are read and written with memcpy (any byte address), through the
// helpers below.

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

using MusicTimeStamp = double;  // beats
using MusicEventType = uint32_t;

inline constexpr MusicEventType kMusicEventType_NULL = 0;
inline constexpr MusicEventType kMusicEventType_ExtendedNote = 1;
inline constexpr MusicEventType kMusicEventType_ExtendedTempo = 3;
inline constexpr MusicEventType kMusicEventType_User = 4;
inline constexpr MusicEventType kMusicEventType_Meta = 5;
inline constexpr MusicEventType kMusicEventType_MIDINoteMessage = 6;
inline constexpr MusicEventType kMusicEventType_MIDIChannelMessage = 7;
inline constexpr MusicEventType kMusicEventType_MIDIRawData = 8;

struct MIDINoteMessage {
  uint8_t channel = 0;
  uint8_t note = 0;
  uint8_t velocity = 0;
  uint8_t releaseVelocity = 0;
  float duration = 0;  // beats
  bool operator==(const MIDINoteMessage&) const = default;
};
static_assert(sizeof(MIDINoteMessage) == 8);

struct MIDIChannelMessage {
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint8_t reserved = 0;
  bool operator==(const MIDIChannelMessage&) const = default;
};
static_assert(sizeof(MIDIChannelMessage) == 4);

struct ExtendedTempoEvent {
  double bpm = 0;
};

// A meta event as a value; in an event's data it is laid out as above.
struct MIDIMetaEvent {
  uint8_t metaEventType = 0;
  std::vector<uint8_t> data;
  bool operator==(const MIDIMetaEvent&) const = default;
};
inline constexpr size_t kMIDIMetaEventHeaderSize = 8;
inline constexpr size_t kMIDIRawDataHeaderSize = 4;

struct MusicTrackLoopInfo {
  MusicTimeStamp loopDuration = 0;  // 0: the track does not loop
  int32_t numberOfLoops = 0;        // 0: without end
  bool operator==(const MusicTrackLoopInfo&) const = default;
};

// Track properties.
using MusicTrackProperty = uint32_t;
inline constexpr MusicTrackProperty kSequenceTrackProperty_LoopInfo = 0;
inline constexpr MusicTrackProperty kSequenceTrackProperty_OffsetTime = 1;
inline constexpr MusicTrackProperty kSequenceTrackProperty_MuteStatus = 2;
inline constexpr MusicTrackProperty kSequenceTrackProperty_SoloStatus = 3;
inline constexpr MusicTrackProperty kSequenceTrackProperty_TrackLength = 5;
inline constexpr MusicTrackProperty kSequenceTrackProperty_TimeResolution = 6;

// Sequence files.
using MusicSequenceFileTypeID = uint32_t;
inline constexpr MusicSequenceFileTypeID kMusicSequenceFile_AnyType = 0;
inline constexpr MusicSequenceFileTypeID kMusicSequenceFile_MIDIType = 0x6D696469;  // 'midi'
using MusicSequenceLoadFlags = uint32_t;
using MusicSequenceFileFlags = uint32_t;
inline constexpr MusicSequenceFileFlags kMusicSequenceFileFlags_Default = 0;
inline constexpr MusicSequenceFileFlags kMusicSequenceFileFlags_EraseFile = 1;

// Result codes of the music services.
inline constexpr OSStatus kAudioToolboxErr_InvalidSequenceType = -10846;
inline constexpr OSStatus kAudioToolboxErr_InvalidPlayerState = -10852;
inline constexpr OSStatus kAudioToolboxErr_InvalidEventType = -10853;
inline constexpr OSStatus kAudioToolboxErr_IllegalTrackDestination = -10855;
inline constexpr OSStatus kAudioToolboxErr_NoSequence = -10854;
inline constexpr OSStatus kAudioToolboxErr_StartOfTrack = -10856;
inline constexpr OSStatus kAudioToolboxErr_EndOfTrack = -10857;
inline constexpr OSStatus kAudioToolboxErr_TrackNotFound = -10858;
inline constexpr OSStatus kAudioToolboxErr_TrackIndexError = -10859;
inline constexpr OSStatus kAudioToolboxErr_CannotDoInCurrentContext = -10863;

// --- reading and writing records ------------------------------------------

// A fixed-size record from event data (which must hold sizeof(T) bytes).
template <typename T>
T MusicEventRecord(const void* data) {
  T record;
  std::memcpy(&record, data, sizeof(T));
  return record;
}

template <typename T>
std::vector<uint8_t> MusicEventBytes(const T& record) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

// Event data of a meta event, raw data or user data, as laid out above.
std::vector<uint8_t> MIDIMetaEventBytes(const MIDIMetaEvent& event);
std::vector<uint8_t> MIDIRawDataBytes(const std::vector<uint8_t>& data);
// The meta event in `size` bytes of event data; none when they do not hold one.
bool MIDIMetaEventFromBytes(const void* data, uint32_t size, MIDIMetaEvent* out);
// The bytes of raw or user data; false when `size` bytes do not hold them.
bool MIDIRawDataFromBytes(const void* data, uint32_t size, std::vector<uint8_t>* out);

// Whether `bytes` are a well-formed record of `type`: sizes agree, a note
// lasts a finite time of 0 or more, a tempo is above 0.
bool MusicEventDataIsValid(MusicEventType type, const std::vector<uint8_t>& bytes);

}  // namespace platform::audio
