#pragma once
// Apple's peak limiter ('lmtr'): attack time, decay time and pre-gain over
// `PeakLimiterKernel`.

#include "platform/audio/AppleEffectSubTypes.h"
#include "platform/audio/AudioComponentDescription.h"
#include "platform/audio/EffectUnitModel.h"

namespace platform::audio {

EffectUnitModel makePeakLimiterUnitModel();

}  // namespace platform::audio
