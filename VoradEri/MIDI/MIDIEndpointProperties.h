#pragma once
// Reading an endpoint's properties the way the MIDI object lists them: what
// cannot be read is 0 or "", never an error.

#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

// kMIDIPropertyUniqueID, 0 when it cannot be read.
MIDIUniqueID uniqueIDOf(MIDIEndpointRef endpoint);
// A text property, "" when the endpoint has none or it cannot be read.
std::string stringPropertyOf(MIDIEndpointRef endpoint, const std::string& property);
// kMIDIPropertyName, "" when it cannot be read.
std::string nameOf(MIDIEndpointRef endpoint);

}  // namespace VoradEri
