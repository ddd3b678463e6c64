#pragma once
// One event of a MIDI-file track as the track reader gives it.

#include <optional>

#include "VoradEri/MIDI/MIDIStatus.h"
#include "VoradEri/MIDI/MIDITimeFormat.h"
#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct MIDIFileChunkEvent {
  // The delta time as a variable-length quantity, then the event's bytes (only
  // its data bytes when running status applies).
  MIDIBytes data;
  MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat;
  int timeDivision = 0;                     // ticks per beat
  std::optional<MIDIStatus> runningStatus;  // the status to put before the data bytes
  int timeOffset = 0;                       // ticks before this event's own delta time
};

}  // namespace VoradEri
