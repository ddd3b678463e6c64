#pragma once
// Apple's distortion effect ('dist'): sixteen parameters (echo, ring
// modulator, decimator, polynomial shaper, soft clipper, final mix) over
// `DistortionKernel`.

#include "platform/audio/units/AppleEffectSubTypes.h"
#include "platform/audio/units/AudioComponentDescription.h"
#include "platform/audio/units/EffectUnitModel.h"

namespace platform::audio {

EffectUnitModel makeDistortionUnitModel();

}  // namespace platform::audio
