#pragma once
// Apple's single-band filters and parametric equaliser: band pass ('bpas',
// centre frequency and bandwidth in cents), high and low pass ('hpas',
// 'lpas', cutoff and resonance in dB), high and low shelf ('hshf', 'lshf',
// cutoff and gain) and one parametric band ('pmeq', centre, Q and gain),
// each one biquad section recomputed when a setting changes.

#include <optional>

#include "platform/audio/units/AppleEffectSubTypes.h"
#include "platform/audio/units/AudioComponentDescription.h"
#include "platform/audio/units/EffectUnitModel.h"

namespace platform::audio {

// None for any other subtype.
std::optional<EffectUnitModel> makeFilterUnitModel(OSType subType);

}  // namespace platform::audio
