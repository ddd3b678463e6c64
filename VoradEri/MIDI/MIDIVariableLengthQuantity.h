#pragma once
// The variable-length numbers of Standard MIDI Files: seven bits per byte,
// the top bit set on every byte but the last.

#include <optional>
#include <utility>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct MIDIVariableLengthQuantity {
  // (bytes read, value) of the quantity at the front of a non-empty input; a
  // run of bytes all with the top bit set ends with the input, and values
  // wider than 32 bits keep their low 32 bits. An empty input gives (0, 0).
  static std::pair<int, uint32_t> decode(const MIDIBytes& bytes);
  static std::pair<int, uint32_t> decode(const MIDIByte* bytes, size_t count);

  // None for an empty input.
  static std::optional<MIDIVariableLengthQuantity> fromBytes(const MIDIBytes& bytes);

  const MIDIBytes& data() const { return data_; }
  std::pair<int, uint32_t> vlqResult() const { return vlqResult_; }
  uint32_t quantity() const { return vlqResult_.second; }

 private:
  MIDIVariableLengthQuantity(MIDIBytes data, std::pair<int, uint32_t> result)
      : data_(std::move(data)), vlqResult_(result) {}
  MIDIBytes data_;
  std::pair<int, uint32_t> vlqResult_;
};

}  // namespace VoradEri
