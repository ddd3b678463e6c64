#include "VoradEri/MIDI/MIDIFile/MIDIFileChunk.h"

#include "VoradEri/MIDI/MIDIHelper.h"

namespace VoradEri {

MIDIFileBytes MIDIFileChunk::typeData() const {
  return rawData.slice(0, 4);
}
MIDIFileBytes MIDIFileChunk::lengthData() const {
  return rawData.slice(4, 4);
}
MIDIFileBytes MIDIFileChunk::data() const {
  return rawData.slice(8);
}

int64_t MIDIFileChunk::length() const {
  return lengthField(rawData).value_or(0);
}

bool MIDIFileChunk::isTypeValid() const {
  return rawData.size() >= 8;
}

bool MIDIFileChunk::isLengthValid() const {
  return rawData.size() >= 8 && static_cast<int64_t>(rawData.size() - 8) == length();
}

std::optional<MIDIFileChunkType> MIDIFileChunk::type() const {
  return midiFileChunkTypeFromData(typeData());
}

std::optional<uint32_t> MIDIFileChunk::lengthField(const MIDIFileBytes& bytes, size_t offset) {
  if (bytes.size() < 8 || offset > bytes.size() - 8) return std::nullopt;
  const MIDIByte* b = bytes.data() + offset + 4;
  return MIDIHelper::packedWord(b[0], b[1], b[2], b[3]);
}

std::optional<MIDIFileBytes> MIDIFileChunk::candidate(const MIDIFileBytes& bytes, size_t offset,
                                                      MIDIFileChunkType type) {
  // A zero-length chunk that ends the input exactly is not accepted: at least
  // one byte must follow the chunk header.
  if (offset > bytes.size() || bytes.size() - offset < 9) return std::nullopt;
  const MIDIByte* first = bytes.data() + offset;
  if (midiFileChunkTypeFromData(MIDIBytes(first, first + 4)) != type) return std::nullopt;
  const uint64_t total = uint64_t{*lengthField(bytes, offset)} + 8;
  if (bytes.size() - offset < total) return std::nullopt;
  return bytes.slice(offset, static_cast<size_t>(total));
}

}  // namespace VoradEri
