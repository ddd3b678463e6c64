#include "VoradEri/MIDI/MIDIEndpointProperties.h"

#include "platform/coremidi/CoreMIDI.h"

namespace VoradEri {

namespace cm = platform::coremidi;

MIDIUniqueID uniqueIDOf(MIDIEndpointRef endpoint) {
  int32_t uid = 0;
  if (cm::MIDIObjectGetIntegerProperty(endpoint, cm::kMIDIPropertyUniqueID, &uid) != cm::noErr) {
    return 0;
  }
  return uid;
}

std::string stringPropertyOf(MIDIEndpointRef endpoint, const std::string& property) {
  std::string value;
  if (cm::MIDIObjectGetStringProperty(endpoint, property, &value) != cm::noErr) return {};
  return value;
}

std::string nameOf(MIDIEndpointRef endpoint) {
  return stringPropertyOf(endpoint, cm::kMIDIPropertyName);
}

}  // namespace VoradEri
