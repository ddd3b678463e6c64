#include "VoradEri/MIDI/MIDIFile/MIDIFileHeaderChunk.h"

#include "VoradEri/MIDI/MIDIHelper.h"

namespace VoradEri {

namespace {

uint16_t halfWordAt(const MIDIFileChunk& chunk, size_t dataOffset) {
  const size_t at = 8 + dataOffset;
  if (chunk.rawData.size() < at + 2) return 0;
  return MIDIHelper::packedHalfWord(chunk.rawData[at], chunk.rawData[at + 1]);
}

}  // namespace

std::optional<MIDIFileHeaderChunk> MIDIFileHeaderChunk::fromData(const MIDIFileBytes& data,
                                                                 size_t offset) {
  auto raw = candidate(data, offset, MIDIFileChunkType::header);
  if (!raw) return std::nullopt;
  return MIDIFileHeaderChunk{{std::move(*raw)}};
}

int MIDIFileHeaderChunk::format() const {
  return halfWordAt(*this, 0);
}
int MIDIFileHeaderChunk::trackCount() const {
  return halfWordAt(*this, 2);
}
uint16_t MIDIFileHeaderChunk::timeDivision() const {
  return halfWordAt(*this, 4);
}

}  // namespace VoradEri
