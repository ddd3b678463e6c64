#pragma once
// The twelve system messages, by their status byte.

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

// case, raw value, description (`continue` is spelt `continue_`: a keyword)
#define VORADERI_MIDI_SYSTEM_COMMANDS(X)                 \
  X(sysEx, 0xF0, "SysEx Begin")                          \
  X(timeCodeQuarterFrame, 0xF1, "Timecode Quater Frame") \
  X(songPosition, 0xF2, "Song Position")                 \
  X(songSelect, 0xF3, "Song Selection")                  \
  X(tuneRequest, 0xF6, "Tune Request")                   \
  X(sysExEnd, 0xF7, "SysEx End")                         \
  X(clock, 0xF8, "Timing Clock")                         \
  X(start, 0xFA, "Start")                                \
  X(continue_, 0xFB, "Continue")                         \
  X(stop, 0xFC, "Stop")                                  \
  X(activeSensing, 0xFE, "Active Sensing")               \
  X(sysReset, 0xFF, "System Reset")

enum class MIDISystemCommand : MIDIByte {
#define VORADERI_CASE(name, raw, text) name = raw,
  VORADERI_MIDI_SYSTEM_COMMANDS(VORADERI_CASE)
#undef VORADERI_CASE
};

// The three groups of system messages; nothing maps a command to its group.
enum class MIDISystemCommandType { systemRealtime, systemCommon, systemExclusive };

constexpr MIDIByte rawValue(MIDISystemCommand command) {
  return static_cast<MIDIByte>(command);
}
// None below F0 and for F4 F5 F9 FD.
std::optional<MIDISystemCommand> midiSystemCommandFromRawValue(MIDIByte rawValue);
std::string description(MIDISystemCommand command);
inline MIDIBytes messageData(MIDISystemCommand command) {
  return {rawValue(command)};
}

}  // namespace VoradEri
