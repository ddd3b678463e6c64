#pragma once
// Apple's peak limiter ('lmtr'): attack time, decay time and pre-gain over
// `PeakLimiterKernel`.

#include "platform/audio/units/AppleEffectSubTypes.h"
#include "platform/audio/units/AudioComponentDescription.h"
#include "platform/audio/units/EffectUnitModel.h"

namespace platform::audio {

EffectUnitModel makePeakLimiterUnitModel();

}  // namespace platform::audio
