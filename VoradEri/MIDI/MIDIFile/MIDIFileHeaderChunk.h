#pragma once
// The "MThd" chunk: format, track count and time division, each a big-endian
// 16-bit number at data bytes 0-1, 2-3 and 4-5; further bytes are kept but
// not read.

#include <cstdint>
#include <optional>

#include "VoradEri/MIDI/MIDIFile/MIDIFileChunk.h"

namespace VoradEri {

struct MIDIFileHeaderChunk : MIDIFileChunk {
  // The header chunk at the front of `data`, or none (see
  // MIDIFileChunk::candidate).
  static std::optional<MIDIFileHeaderChunk> fromData(const MIDIFileBytes& data, size_t offset = 0);

  // A header whose data is too short to hold a value gives 0 for it.
  int format() const;
  int trackCount() const;
  uint16_t timeDivision() const;
};

}  // namespace VoradEri
