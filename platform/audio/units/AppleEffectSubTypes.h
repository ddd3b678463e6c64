#pragma once
// Component subtypes of Apple's built-in effect and time units.

#include "platform/audio/units/AudioComponentDescription.h"

namespace platform::audio {

inline constexpr OSType kAudioUnitSubType_Distortion = 0x64697374;         // 'dist'
inline constexpr OSType kAudioUnitSubType_Delay = 0x64656C79;              // 'dely'
inline constexpr OSType kAudioUnitSubType_DynamicsProcessor = 0x64636D70;  // 'dcmp'
inline constexpr OSType kAudioUnitSubType_PeakLimiter = 0x6C6D7472;        // 'lmtr'
inline constexpr OSType kAudioUnitSubType_BandPassFilter = 0x62706173;     // 'bpas'
inline constexpr OSType kAudioUnitSubType_HighPassFilter = 0x68706173;     // 'hpas'
inline constexpr OSType kAudioUnitSubType_HighShelfFilter = 0x68736866;    // 'hshf'
inline constexpr OSType kAudioUnitSubType_LowPassFilter = 0x6C706173;      // 'lpas'
inline constexpr OSType kAudioUnitSubType_LowShelfFilter = 0x6C736866;     // 'lshf'
inline constexpr OSType kAudioUnitSubType_ParametricEQ = 0x706D6571;       // 'pmeq'
inline constexpr OSType kAudioUnitSubType_Reverb2 = 0x72766232;            // 'rvb2'

inline constexpr OSType kAudioUnitType_FormatConverter = 0x61756663;  // 'aufc'
inline constexpr OSType kAudioUnitSubType_NewTimePitch = 0x6E757470;  // 'nutp'
inline constexpr OSType kAudioUnitSubType_Varispeed = 0x76617269;     // 'vari'

}  // namespace platform::audio
