#include "VoradEri/Nodes/Effects/Decimator.h"

#include "platform/audio/units/AudioUnit.h"

namespace VoradEri {

Decimator::Decimator(std::shared_ptr<Node> input, AUValue decimation, AUValue rounding,
                     AUValue finalMix)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_Distortion), std::move(input)) {
  bindAndSetParameters(unit_, *this, {decimation, rounding, finalMix});
  // Mix out the unit's polynomial, ring-modulator and echo sections; these
  // writes pass no NodeParameter and their status is not examined.
  for (platform::audio::AudioUnitParameterID address : {9u, 13u, 2u}) {
    platform::audio::AudioUnitSetParameter(*unit_->audioUnit(), address,
                                           platform::audio::kAudioUnitScope_Global, 0, 0, 0);
  }
}

std::vector<ParameterBase*> Decimator::parameterWrappers() {
  return {&decimation_, &rounding_, &finalMix_};
}

const std::vector<NodeParameterDef>& Decimator::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("decimation", "Decimation", 3, 50, 0, 100,
                         kAudioUnitParameterUnit_Percent),
      effectParameterDef("rounding", "Rounding", 4, 0, 0, 100, kAudioUnitParameterUnit_Percent),
      effectParameterDef("finalMix", "Final Mix", 15, 50, 0, 100, kAudioUnitParameterUnit_Percent),
  };
  return table;
}

}  // namespace VoradEri
