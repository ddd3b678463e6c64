#pragma once
// What every MIDI message type offers: its bytes (`messageData`) and a
// description. MIDIEvent, MIDIStatus, MIDISystemCommand, MIDISysExMessage and
// MIDICustomMetaEvent conform.

#include <concepts>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

template <typename T>
concept MIDIMessage = requires(const T& message) {
  { messageData(message) } -> std::convertible_to<MIDIBytes>;
  { description(message) } -> std::convertible_to<std::string>;
};

}  // namespace VoradEri
