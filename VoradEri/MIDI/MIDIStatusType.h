#pragma once
// The seven kinds of channel message; the raw value is the status byte's
// high four bits.

#include <optional>
#include <string>

namespace VoradEri {

// case, raw value, description, message length in bytes
#define VORADERI_MIDI_STATUS_TYPES(X)                                \
  X(noteOff, 8, "Note Off", 3)                                       \
  X(noteOn, 9, "Note On", 3)                                         \
  X(polyphonicAftertouch, 10, "Polyphonic Aftertouch / Pressure", 3) \
  X(controllerChange, 11, "Control Change", 3)                       \
  X(programChange, 12, "Program Change", 2)                          \
  X(channelAftertouch, 13, "Channel Aftertouch / Pressure", 2)       \
  X(pitchWheel, 14, "Pitch Wheel", 3)

enum class MIDIStatusType : int {
#define VORADERI_CASE(name, raw, text, length) name = raw,
  VORADERI_MIDI_STATUS_TYPES(VORADERI_CASE)
#undef VORADERI_CASE
};

constexpr int rawValue(MIDIStatusType type) {
  return static_cast<int>(type);
}
std::optional<MIDIStatusType> midiStatusTypeFromRawValue(int rawValue);
std::string description(MIDIStatusType type);
// The case name as written in code ("noteOn").
std::string caseName(MIDIStatusType type);
int length(MIDIStatusType type);

}  // namespace VoradEri
