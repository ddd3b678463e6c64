#include "VoradEri/MIDI/MIDIFile/MIDIFileChunk.h"

#include <algorithm>

#include "VoradEri/MIDI/MIDIHelper.h"

namespace VoradEri {

namespace {

MIDIBytes slice(const MIDIBytes& bytes, size_t from, size_t to) {
  from = std::min(from, bytes.size());
  to = std::min(std::max(to, from), bytes.size());
  return MIDIBytes(bytes.begin() + from, bytes.begin() + to);
}

}  // namespace

MIDIBytes MIDIFileChunk::typeData() const {
  return slice(rawData, 0, 4);
}
MIDIBytes MIDIFileChunk::lengthData() const {
  return slice(rawData, 4, 8);
}
MIDIBytes MIDIFileChunk::data() const {
  return slice(rawData, 8, rawData.size());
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

std::optional<uint32_t> MIDIFileChunk::lengthField(const MIDIBytes& bytes, size_t offset) {
  if (bytes.size() < 8 || offset > bytes.size() - 8) return std::nullopt;
  const MIDIByte* b = bytes.data() + offset + 4;
  return MIDIHelper::packedWord(b[0], b[1], b[2], b[3]);
}

std::optional<MIDIBytes> MIDIFileChunk::candidate(const MIDIBytes& bytes, size_t offset,
                                                  MIDIFileChunkType type) {
  // A zero-length chunk that ends the input exactly is not accepted: at least
  // one byte must follow the chunk header.
  if (offset > bytes.size() || bytes.size() - offset < 9) return std::nullopt;
  const auto first = bytes.begin() + static_cast<ptrdiff_t>(offset);
  if (midiFileChunkTypeFromData(MIDIBytes(first, first + 4)) != type) return std::nullopt;
  const uint64_t total = uint64_t{*lengthField(bytes, offset)} + 8;
  if (bytes.size() - offset < total) return std::nullopt;
  return MIDIBytes(first, first + static_cast<ptrdiff_t>(total));
}

}  // namespace VoradEri
