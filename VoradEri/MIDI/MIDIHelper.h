#pragma once
// Static byte utilities.

#include <cstdint>
#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct MIDIHelper {
  // b0 most significant.
  static uint32_t packedWord(MIDIByte b0, MIDIByte b1, MIDIByte b2, MIDIByte b3) {
    return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
  }
  static uint16_t packedHalfWord(MIDIByte b0, MIDIByte b1) {
    return static_cast<uint16_t>((b0 << 8) | b1);
  }
  // Each byte's decimal text, nothing between: 1, 23, 255 give "123255".
  static std::string concatenatedDecimalText(const MIDIBytes& bytes);
  // None when the bytes are not valid UTF-8.
  static std::optional<std::string> utf8Text(const MIDIBytes& bytes);
};

}  // namespace VoradEri
