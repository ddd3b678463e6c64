#pragma once
// An "MTrk" chunk: a sequence of timed events, read by `chunkEvents`.

#include <optional>
#include <vector>

#include "VoradEri/MIDI/MIDIFile/MIDIFileChunk.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEvent.h"
#include "VoradEri/MIDI/MIDITimeFormat.h"

namespace VoradEri {

struct MIDIFileTrackChunk : MIDIFileChunk {
  // How event times are read, and the ticks per beat that turn them into beats.
  MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat;
  int timeDivision = 480;

  // The track chunk at `offset` of `data`, or none (see
  // MIDIFileChunk::candidate); it reads times as 480 ticks per beat.
  static std::optional<MIDIFileTrackChunk> fromData(const MIDIFileBytes& data, size_t offset = 0);
  // The same, with the time format and division a file's header gives.
  static std::optional<MIDIFileTrackChunk> fromData(const MIDIFileBytes& data, size_t offset,
                                                    MIDITimeFormat timeFormat, int timeDivision);

  // The track's events in file order. A byte that starts no message (a data
  // byte without running status, or an unknown meta or system byte) ends the
  // parse: the events before it are returned and the error is logged. The
  // whole list at once; MIDIFileChunkEventReader walks it one event at a
  // time.
  std::vector<MIDIFileChunkEvent> chunkEvents() const;
};

}  // namespace VoradEri
