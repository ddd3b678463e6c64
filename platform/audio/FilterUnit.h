#pragma once
// Apple's single-band filters and parametric equaliser: band pass ('bpas',
// centre frequency and bandwidth in cents), high and low pass ('hpas',
// 'lpas', cutoff and resonance in dB), high and low shelf ('hshf', 'lshf',
// cutoff and gain) and one parametric band ('pmeq', centre, Q and gain),
// each one biquad section recomputed when a setting changes.

#include <optional>

#include "platform/audio/AudioComponentDescription.h"
#include "platform/audio/EffectUnitModel.h"

namespace platform::audio {

inline constexpr OSType kAudioUnitSubType_BandPassFilter = 0x62706173;   // 'bpas'
inline constexpr OSType kAudioUnitSubType_HighPassFilter = 0x68706173;   // 'hpas'
inline constexpr OSType kAudioUnitSubType_HighShelfFilter = 0x68736866;  // 'hshf'
inline constexpr OSType kAudioUnitSubType_LowPassFilter = 0x6C706173;    // 'lpas'
inline constexpr OSType kAudioUnitSubType_LowShelfFilter = 0x6C736866;   // 'lshf'
inline constexpr OSType kAudioUnitSubType_ParametricEQ = 0x706D6571;     // 'pmeq'

// None for any other subtype.
std::optional<EffectUnitModel> makeFilterUnitModel(OSType subType);

}  // namespace platform::audio
