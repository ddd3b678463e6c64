#pragma once
// Small operations on MIDI bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

constexpr MIDIByte highNibble(MIDIByte b) {
  return (b >> 4) & 0x0F;
}
constexpr MIDIByte lowNibble(MIDIByte b) {
  return b & 0x0F;
}
// "0x" and two upper-case hex digits.
std::string hexString(MIDIByte b);
// Every byte as two upper-case hex digits, nothing between.
std::string hexDigits(const MIDIBytes& bytes);
// The bytes read as one big-endian number; none when empty or too large for
// a signed 64-bit integer.
std::optional<int64_t> integerFromHexBytes(const MIDIBytes& bytes);

}  // namespace VoradEri
