#pragma once
// Option flags of an audio-unit parameter.

#include <cstdint>

namespace platform::audio {

using AudioUnitParameterOptions = uint32_t;

inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_CanRamp = 1u << 25;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsReadable = 1u << 30;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsWritable = 1u << 31;

}  // namespace platform::audio
