#pragma once
// The two chunk types of a Standard MIDI File, by their four-character names.

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

enum class MIDIFileChunkType { track, header };

// "MTrk" or "MThd".
std::string rawValue(MIDIFileChunkType type);
// Exactly "MTrk" or "MThd"; none for any other text.
std::optional<MIDIFileChunkType> midiFileChunkTypeFromRawValue(const std::string& rawValue);
// The bytes read as Latin-1 characters and looked up as a raw value, so only
// 4D 54 72 6B and 4D 54 68 64 give a type.
std::optional<MIDIFileChunkType> midiFileChunkTypeFromData(const MIDIBytes& data);

}  // namespace VoradEri
