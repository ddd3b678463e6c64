#pragma once
// The record that names an audio unit: type, subtype and manufacturer as
// four-character codes, plus component flags. Plain value; compare with ==.

#include <cstdint>

namespace platform::audio {

using OSType = uint32_t;

struct AudioComponentDescription {
  OSType componentType = 0;
  OSType componentSubType = 0;
  OSType componentManufacturer = 0;
  uint32_t componentFlags = 0;
  uint32_t componentFlagsMask = 0;
  bool operator==(const AudioComponentDescription&) const = default;
};

inline constexpr OSType kAudioUnitType_Effect = 0x61756678;         // 'aufx'
inline constexpr OSType kAudioUnitType_MusicEffect = 0x61756D66;    // 'aumf'
inline constexpr OSType kAudioUnitType_Mixer = 0x61756D78;          // 'aumx'
inline constexpr OSType kAudioUnitType_Generator = 0x6175676E;      // 'augn'
inline constexpr OSType kAudioUnitType_MusicDevice = 0x61756D75;    // 'aumu'
inline constexpr OSType kAudioUnitManufacturer_Apple = 0x6170706C;  // 'appl'

inline constexpr uint32_t kAudioComponentFlag_SandboxSafe = 2;

}  // namespace platform::audio
