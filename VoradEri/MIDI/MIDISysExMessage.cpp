/*
 * Cuts one system-exclusive event off the front of a byte buffer, sizing it with the
 * variable-length decoder.
 */
#include "VoradEri/MIDI/MIDISysExMessage.h"

#include <algorithm>

#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

std::optional<MIDISysExMessage> MIDISysExMessage::fromBytes(const MIDIBytes& bytes) {
  if (bytes.size() <= 2 || bytes[0] != 0xF0) return std::nullopt;
  const auto [read, value] = MIDIVariableLengthQuantity::decode(bytes.data() + 1, bytes.size() - 1);
  // F0 03 01 02 F7 99 gives read 1 and value 3, so five bytes stay and 99 is dropped.
  const size_t keep = std::min<size_t>(bytes.size(), 1 + size_t(read) + size_t(value));
  return MIDISysExMessage{MIDIBytes(bytes.begin(), bytes.begin() + keep),
                          static_cast<int64_t>(value)};
}

std::string MIDISysExMessage::description() const {
  return "MIDI SysEx message " + std::to_string(length) + " bytes long";
}

}  // namespace VoradEri
