#pragma once
// Constants the library and programs built on it share.

#include <cstdint>

#include "platform/audio/units/AudioUnitParameterOptions.h"

namespace VoradEri {

// Note-on and note-off status bytes of the first MIDI channel.
inline constexpr uint8_t noteOnStatusByte = 0x90;
inline constexpr uint8_t noteOffStatusByte = 0x80;

// Writable, readable and rampable: the flags of every effect parameter.
inline constexpr platform::audio::AudioUnitParameterOptions parameterDefaultFlags =
    platform::audio::kAudioUnitParameterFlag_IsWritable |
    platform::audio::kAudioUnitParameterFlag_IsReadable |
    platform::audio::kAudioUnitParameterFlag_CanRamp;

constexpr platform::audio::AudioUnitParameterOptions getParameterDefaultFlags() {
  return parameterDefaultFlags;
}

}  // namespace VoradEri
