#pragma once
// Reads the events of one track chunk one at a time, in file order, keeping
// only the current one: walking a track costs the same memory whatever its
// length, and an event costs no allocation (its bytes are a slice of the
// track's). MIDIFileTrackChunk::chunkEvents and the views of MIDIFileTrack
// are built on it.
//
// The reader shares the chunk's bytes, so it stays valid when the chunk is
// gone. One reader is for one thread at a time.

#include <cstdint>
#include <optional>

#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEvent.h"

namespace VoradEri {

struct MIDIFileTrackChunk;

class MIDIFileChunkEventReader {
 public:
  explicit MIDIFileChunkEventReader(const MIDIFileTrackChunk& chunk);
  // A reader at the end of an empty track.
  MIDIFileChunkEventReader() = default;

  // Moves to the next event. False at the end of the track data, and at a
  // byte that starts no message (a data byte without running status, or an
  // unknown meta or system byte), which is logged; every later call is false
  // too.
  bool next();

  // The current event; only valid after next() answered true, and replaced
  // by the next call.
  const MIDIFileChunkEvent& event() const { return event_; }
  // The same event's parts, without decoding them again: its delta time and
  // its message bytes as they stand in the file (without the running status).
  uint32_t deltaTime() const { return deltaTime_; }
  const MIDIByte* message() const { return message_; }
  size_t messageSize() const { return messageSize_; }

 private:
  MIDIFileBytes track_;  // the track data, after the chunk header
  size_t position_ = 0;
  std::optional<MIDIStatus> runningStatus_;
  int64_t accumulated_ = 0;
  bool ended_ = false;
  MIDIFileChunkEvent event_;
  uint32_t deltaTime_ = 0;
  const MIDIByte* message_ = nullptr;
  size_t messageSize_ = 0;
};

}  // namespace VoradEri
