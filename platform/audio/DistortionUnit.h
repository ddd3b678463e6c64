#pragma once
// Apple's distortion effect ('dist'): sixteen parameters (echo, ring
// modulator, decimator, polynomial shaper, soft clipper, final mix) over
// `DistortionKernel`.

#include "platform/audio/AudioComponentDescription.h"
#include "platform/audio/EffectUnitModel.h"

namespace platform::audio {

inline constexpr OSType kAudioUnitSubType_Distortion = 0x64697374;  // 'dist'

EffectUnitModel makeDistortionUnitModel();

}  // namespace platform::audio
