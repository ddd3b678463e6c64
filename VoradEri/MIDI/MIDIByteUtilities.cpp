/*
 * Formats MIDI bytes as upper-case hex text and reads byte sequences as big-endian integers.
 */
#include "VoradEri/MIDI/MIDIByteUtilities.h"

#include <fmt/format.h>

namespace VoradEri {

std::string hexString(MIDIByte b) {
  return fmt::format("0x{:02X}", b);
}

std::string hexDigits(const MIDIBytes& bytes) {
  std::string out;
  for (MIDIByte b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

std::optional<int64_t> integerFromHexBytes(const MIDIBytes& bytes) {
  if (bytes.empty()) return std::nullopt;
  uint64_t value = 0;
  for (MIDIByte b : bytes) {
    // Checked before shifting: up to 2^55 - 1, eight more bits still fit in 63; leading zero bytes
    // cost nothing.
    if (value > (uint64_t{INT64_MAX} >> 8)) return std::nullopt;
    value = (value << 8) | b;
  }
  if (value > uint64_t{INT64_MAX}) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace VoradEri
