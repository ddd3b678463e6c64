#pragma once
// Status codes of the audio and MIDI services: a signed 32-bit value, 0 on
// success. Each stand-in returns the platform's code for the failure it models.

#include <cstdint>

namespace platform::audio {

using OSStatus = int32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
// A property value the audio unit cannot take.
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;

}  // namespace platform::audio
