/*
 * Translates between channel status bytes, their kinds and their texts. The kinds come from a
 * table generated from the header's macro list, while MIDIStatus works on the byte itself.
 */
#include "VoradEri/MIDI/MIDIStatus.h"

#include <array>

#include "VoradEri/MIDI/MIDISystemCommand.h"

namespace VoradEri {

namespace {

struct StatusTypeEntry {
  MIDIStatusType type;
  const char* name;
  const char* description;
  int length;
};

// Entries are found by position, so the macro list must run from 8 upwards without gaps.
constexpr std::array statusTypes{
#define VORADERI_CASE(name, raw, text, length) \
  StatusTypeEntry{MIDIStatusType::name, #name, text, length},
    VORADERI_MIDI_STATUS_TYPES(VORADERI_CASE)
#undef VORADERI_CASE
};

const StatusTypeEntry& entry(MIDIStatusType type) {
  // pitchWheel, 14, is entry 6; a value outside the enum would read outside the table.
  return statusTypes[rawValue(type) - 8];
}

}  // namespace

std::optional<MIDIStatusType> midiStatusTypeFromRawValue(int rawValue) {
  if (rawValue < 8 || rawValue > 14) return std::nullopt;
  return statusTypes[rawValue - 8].type;
}

std::string description(MIDIStatusType type) {
  return entry(type).description;
}
std::string caseName(MIDIStatusType type) {
  return entry(type).name;
}
int length(MIDIStatusType type) {
  return entry(type).length;
}

std::optional<MIDIStatus> MIDIStatus::fromByte(MIDIByte byte) {
  // From F0 on, the low four bits are no channel.
  if (byte < 0x80 || byte > 0xEF) return std::nullopt;
  return MIDIStatus(byte);
}

MIDIStatus::MIDIStatus(MIDIStatusType type, MIDIChannel channel)
    : byte(static_cast<MIDIByte>(rawValue(type) * 16 + channel)) {}

std::optional<MIDIStatusType> MIDIStatus::type() const {
  return midiStatusTypeFromRawValue(byte >> 4);
}

int MIDIStatus::length() const {
  switch (byte >> 4) {
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
      return 3;
    case 12:
    case 13:
      return 2;
    default:
      return 0;
  }
}

std::string MIDIStatus::description() const {
  if (auto t = type()) return VoradEri::description(*t) + " channel " + std::to_string(channel());
  // `byte` is public and may hold a system status.
  if (auto command = midiSystemCommandFromRawValue(byte)) {
    return "Command: " + VoradEri::description(*command);
  }
  return "Invalid message";
}

}  // namespace VoradEri
