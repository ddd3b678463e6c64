#pragma once
// What the header and track chunks of a Standard MIDI File share: the raw
// bytes of one chunk (the 8-byte chunk header included) and the checks and
// parts read from them. The bytes share the buffer of the file they were cut
// from (MIDIFileBytes), so chunks and their parts cost no copy.
//
// Chunk layout: four type characters, a big-endian 32-bit length, then that
// many data bytes. Every chunk the constructors make holds at least its 8
// header bytes.

#include <optional>

#include "VoradEri/MIDI/MIDIFile/MIDIFileBytes.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkType.h"
#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct MIDIFileChunk {
  MIDIFileBytes rawData;

  // Bytes 0-3, 4-7 and 8 to the end of `rawData` (shorter when it is short).
  MIDIFileBytes typeData() const;
  MIDIFileBytes lengthData() const;
  MIDIFileBytes data() const;
  // The length field; 0 when it is not all there.
  int64_t length() const;
  bool isTypeValid() const;
  bool isLengthValid() const;
  bool isValid() const { return isTypeValid() && isLengthValid(); }
  bool isNotValid() const { return !isValid(); }
  std::optional<MIDIFileChunkType> type() const;
  bool isHeader() const { return type() == MIDIFileChunkType::header; }
  bool isTrack() const { return type() == MIDIFileChunkType::track; }

  // The bytes of one valid chunk of `type` starting at `offset` of `bytes`, or
  // none: fewer than 9 bytes left, a length that runs past the input, or
  // another type.
  static std::optional<MIDIFileBytes> candidate(const MIDIFileBytes& bytes, size_t offset,
                                                MIDIFileChunkType type);
  // The big-endian length field of the chunk at `offset` of `bytes`, when
  // its 8 header bytes are there.
  static std::optional<uint32_t> lengthField(const MIDIFileBytes& bytes, size_t offset = 0);
};

}  // namespace VoradEri
