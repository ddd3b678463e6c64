/*
 * Decodes a quantity seven bits at a time, highest group first, and can keep the bytes it was read
 * from.
 */
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

std::pair<int, uint32_t> MIDIVariableLengthQuantity::decode(const MIDIByte* b, size_t n) {
  if (n == 0) return {0, 0};
  uint32_t value = b[0] & 0x7F;
  if (n == 1) return {1, value};
  size_t i = 0;
  while (true) {
    if ((b[i] & 0x80) == 0) return {static_cast<int>(i + 1), value};
    // For 81 48 this is 1 * 128 + 72 = 200, with two bytes read.
    value = value * 128 + (b[i + 1] & 0x7F);
    ++i;
    // Ends at the last byte whatever its top bit, so b[i + 1] stays inside the input.
    if (i == n - 1) return {static_cast<int>(n), value};
  }
}

std::pair<int, uint32_t> MIDIVariableLengthQuantity::decode(const MIDIBytes& bytes) {
  return decode(bytes.data(), bytes.size());
}

std::optional<MIDIVariableLengthQuantity> MIDIVariableLengthQuantity::fromBytes(
    const MIDIBytes& bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto result = decode(bytes);
  return MIDIVariableLengthQuantity(MIDIBytes(bytes.begin(), bytes.begin() + result.first), result);
}

}  // namespace VoradEri
