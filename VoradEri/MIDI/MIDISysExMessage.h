#pragma once
// A system-exclusive message of a Standard MIDI File: F0, a variable-length
// length and that many bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct MIDISysExMessage {
  // None unless the input holds more than two bytes and starts with F0.
  // `data` keeps F0, the whole length field and `length` bytes (all of the
  // input when it is shorter).
  static std::optional<MIDISysExMessage> fromBytes(const MIDIBytes& bytes);

  MIDIBytes data;
  // The length field's value (up to 2^32 - 1).
  int64_t length = 0;

  std::string description() const;
};

inline MIDIBytes messageData(const MIDISysExMessage& m) {
  return m.data;
}
inline std::string description(const MIDISysExMessage& m) {
  return m.description();
}

}  // namespace VoradEri
