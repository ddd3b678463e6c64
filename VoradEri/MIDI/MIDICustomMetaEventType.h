#pragma once
// The Standard MIDI File meta-event types (the byte after FF).

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

// case, type byte, description, whether a meta event's description shows its text
#define VORADERI_MIDI_META_EVENT_TYPES(X)             \
  X(sequenceNumber, 0x00, "Sequence Number", false)   \
  X(textEvent, 0x01, "Text Event", false)             \
  X(copyright, 0x02, "Copyright", false)              \
  X(trackName, 0x03, "Track Name", true)              \
  X(instrumentName, 0x04, "Instrument Name", true)    \
  X(lyric, 0x05, "Lyric", false)                      \
  X(marker, 0x06, "Marker", false)                    \
  X(cuePoint, 0x07, "Cue Point", false)               \
  X(programName, 0x08, "Program Name", true)          \
  X(devicePortName, 0x09, "Device (Port) Name", true) \
  X(metaEvent10, 0x0A, "Meta Event 10", true)         \
  X(metaEvent12, 0x0C, "Meta Event 12", true)         \
  X(channelPrefix, 0x20, "Channel Prefix", false)     \
  X(midiPort, 0x21, "MIDI Port", false)               \
  X(endOfTrack, 0x2F, "End of Track", false)          \
  X(setTempo, 0x51, "Set Tempo", false)               \
  X(smtpeOffset, 0x54, "SMTPE Offset", false)         \
  X(timeSignature, 0x58, "Time Signature", false)     \
  X(keySignature, 0x59, "Key Signature", false)       \
  X(sequencerSpecificMetaEvent, 0x7F, "Sequence Specific", false)

enum class MIDICustomMetaEventType : MIDIByte {
#define VORADERI_CASE(name, raw, text, shown) name = raw,
  VORADERI_MIDI_META_EVENT_TYPES(VORADERI_CASE)
#undef VORADERI_CASE
};

constexpr MIDIByte rawValue(MIDICustomMetaEventType type) {
  return static_cast<MIDIByte>(type);
}
// None from 80 on and for the bytes without a case.
std::optional<MIDICustomMetaEventType> midiCustomMetaEventTypeFromRawValue(MIDIByte rawValue);
std::string description(MIDICustomMetaEventType type);
bool showsText(MIDICustomMetaEventType type);

}  // namespace VoradEri
