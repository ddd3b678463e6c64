/*
 * Builds a 128-entry table at compile time from the controller list and answers number and
 * description lookups from it.
 */
#include "VoradEri/MIDI/MIDIControl.h"

#include <array>

namespace VoradEri {

namespace {

struct Slot {
  // Needed because an unfilled slot's control is 0, the same value as cc0; number 35, for one,
  // stays false.
  bool present = false;
  MIDIControl control{};
  const char* description = "";
};

constexpr std::array<Slot, 128> controls = [] {
  std::array<Slot, 128> table{};
#define VORADERI_CASE(name, number, text) table[number] = {true, MIDIControl::name, text};
  VORADERI_MIDI_CONTROLS(VORADERI_CASE)
#undef VORADERI_CASE
  return table;
}();

}  // namespace

std::optional<MIDIControl> midiControlFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue >= 128 || !controls[rawValue].present) return std::nullopt;
  return controls[rawValue].control;
}

std::string description(MIDIControl control) {
  return controls[rawValue(control)].description;
}

}  // namespace VoradEri
