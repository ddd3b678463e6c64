#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackChunk.h"

#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEventReader.h"

namespace VoradEri {

std::optional<MIDIFileTrackChunk> MIDIFileTrackChunk::fromData(const MIDIFileBytes& data,
                                                               size_t offset) {
  return fromData(data, offset, MIDITimeFormat::ticksPerBeat, 480);
}

std::optional<MIDIFileTrackChunk> MIDIFileTrackChunk::fromData(const MIDIFileBytes& data,
                                                               size_t offset,
                                                               MIDITimeFormat timeFormat,
                                                               int timeDivision) {
  auto raw = candidate(data, offset, MIDIFileChunkType::track);
  if (!raw) return std::nullopt;
  return MIDIFileTrackChunk{{std::move(*raw)}, timeFormat, timeDivision};
}

std::vector<MIDIFileChunkEvent> MIDIFileTrackChunk::chunkEvents() const {
  std::vector<MIDIFileChunkEvent> events;
  MIDIFileChunkEventReader reader(*this);
  while (reader.next()) events.push_back(reader.event());
  return events;
}

}  // namespace VoradEri
