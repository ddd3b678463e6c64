/*
 * Maps status bytes to system commands and commands to their texts, through a sixteen-slot table
 * filled at compile time from the header's macro list.
 */
#include "VoradEri/MIDI/MIDISystemCommand.h"

#include <array>

namespace VoradEri {

namespace {

struct Slot {
  bool present = false;
  MIDISystemCommand command{};
  const char* description = "";
};

// Indexed by byte - F0.
constexpr std::array<Slot, 16> commands = [] {
  // Slots that no row sets stay not present: F4 lands on slot 4, so its lookup answers none.
  std::array<Slot, 16> table{};
#define VORADERI_CASE(name, raw, text) table[(raw)-0xF0] = {true, MIDISystemCommand::name, text};
  VORADERI_MIDI_SYSTEM_COMMANDS(VORADERI_CASE)
#undef VORADERI_CASE
  return table;
}();

}  // namespace

std::optional<MIDISystemCommand> midiSystemCommandFromRawValue(MIDIByte rawValue) {
  if (rawValue < 0xF0 || !commands[rawValue - 0xF0].present) return std::nullopt;
  return commands[rawValue - 0xF0].command;
}

std::string description(MIDISystemCommand command) {
  return commands[rawValue(command) - 0xF0].description;
}

}  // namespace VoradEri
