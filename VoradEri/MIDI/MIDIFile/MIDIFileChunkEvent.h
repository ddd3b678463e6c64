#pragma once
// One event of a MIDI-file track as the track reader gives it: the delta time
// and the message bytes as they stand in the file, with what is needed to
// read them (time format, division, running status, the time before it).
// The bytes are a slice of the track's own (MIDIFileBytes): an event costs
// no copy of them and keeps them alive.

#include <cstdint>
#include <optional>

#include "VoradEri/MIDI/MIDIFile/MIDIFileBytes.h"
#include "VoradEri/MIDI/MIDIStatus.h"
#include "VoradEri/MIDI/MIDITimeFormat.h"
#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct MIDIFileChunkEvent {
  // The delta time as a variable-length quantity, then the event's bytes (only
  // its data bytes when running status applies).
  MIDIFileBytes data;
  MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat;
  int timeDivision = 0;                     // ticks per beat
  std::optional<MIDIStatus> runningStatus;  // the status to put before the data bytes
  int64_t timeOffset = 0;                   // ticks before this event's own delta time

  // The variable-length quantity at the front of `data`.
  uint32_t deltaTime() const;
  // The running status, when there is one, then the bytes after the delta time.
  MIDIBytes messageData() const;
  // (timeOffset + deltaTime) / timeDivision for ticks per beat with a division
  // above 0; none otherwise.
  std::optional<double> positionInBeats() const;
  // Where the byte that says what the message is stands in `data`: the meta
  // type after FF, a channel status or a system byte; none for a running-status
  // event or when nothing follows the delta time.
  std::optional<int> typeByteIndex() const;
  // The running status when there is one, else the byte at typeByteIndex.
  std::optional<MIDIByte> typeByte() const;

  bool operator==(const MIDIFileChunkEvent&) const = default;
};

}  // namespace VoradEri
