#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkType.h"

namespace VoradEri {

std::string rawValue(MIDIFileChunkType type) {
  return type == MIDIFileChunkType::track ? "MTrk" : "MThd";
}

std::optional<MIDIFileChunkType> midiFileChunkTypeFromRawValue(const std::string& raw) {
  for (auto type : {MIDIFileChunkType::track, MIDIFileChunkType::header}) {
    if (rawValue(type) == raw) return type;
  }
  return std::nullopt;
}

std::optional<MIDIFileChunkType> midiFileChunkTypeFromData(const MIDIBytes& data) {
  // Latin-1 gives every byte its own code point, so comparing the bytes with
  // the ASCII names is the same lookup.
  return midiFileChunkTypeFromRawValue(std::string(data.begin(), data.end()));
}

}  // namespace VoradEri
