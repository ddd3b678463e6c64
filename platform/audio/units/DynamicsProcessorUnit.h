#pragma once
// Apple's dynamics processor ('dcmp'): seven settings at addresses 0 to 6
// and three meters the unit writes as it renders — compression amount, input
// amplitude and output amplitude, all in dB — at positions 7 to 9 of its
// parameter list.

#include "platform/audio/units/AppleEffectSubTypes.h"
#include "platform/audio/units/AudioComponentDescription.h"
#include "platform/audio/units/EffectUnitModel.h"

namespace platform::audio {

EffectUnitModel makeDynamicsProcessorUnitModel();

}  // namespace platform::audio
