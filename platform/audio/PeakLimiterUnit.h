#pragma once
// Apple's peak limiter ('lmtr'): attack time, decay time and pre-gain over
// `PeakLimiterKernel`.

#include "platform/audio/AudioComponentDescription.h"
#include "platform/audio/EffectUnitModel.h"

namespace platform::audio {

inline constexpr OSType kAudioUnitSubType_PeakLimiter = 0x6C6D7472;  // 'lmtr'

EffectUnitModel makePeakLimiterUnitModel();

}  // namespace platform::audio
