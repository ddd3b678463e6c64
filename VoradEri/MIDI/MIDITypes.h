#pragma once
// The plain number types of the library's MIDI layer.

#include <cstdint>
#include <vector>

namespace VoradEri {

using MIDIByte = uint8_t;
using MIDIChannel = uint8_t;  // 0-15: the low four bits of a channel status byte
using MIDINoteNumber = uint8_t;
using MIDIVelocity = uint8_t;
using MIDIWord = uint16_t;       // a 14-bit value (pitch wheel)
using MIDIUniqueID = int32_t;    // an endpoint's unique identifier
using MIDITimeStamp = uint64_t;  // the platform's host time
using MIDIPortRef = uint32_t;
using MIDIEndpointRef = uint32_t;
using MIDIClientRef = uint32_t;
using MIDIBytes = std::vector<MIDIByte>;

}  // namespace VoradEri
