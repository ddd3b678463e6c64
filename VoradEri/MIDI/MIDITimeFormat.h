#pragma once
// The two time formats of Standard MIDI Files.

#include <optional>

namespace VoradEri {

enum class MIDITimeFormat : int { ticksPerBeat = 0, framesPerSecond = 1 };

constexpr int rawValue(MIDITimeFormat format) {
  return static_cast<int>(format);
}
constexpr std::optional<MIDITimeFormat> midiTimeFormatFromRawValue(int rawValue) {
  if (rawValue == 0) return MIDITimeFormat::ticksPerBeat;
  if (rawValue == 1) return MIDITimeFormat::framesPerSecond;
  return std::nullopt;
}

}  // namespace VoradEri
