#include "VoradEri/Nodes/Effects/Decimator.h"

namespace VoradEri {

Decimator::Decimator(std::shared_ptr<Node> input, AUValue decimation, AUValue rounding,
                     AUValue finalMix)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_Distortion), std::move(input)) {
  bindAndSetParameters(unit_, *this, {decimation, rounding, finalMix});
  // Mix out the unit's polynomial, ring-modulator and echo sections.
  setUnexposedParameters(*unit_, {{9, 0}, {13, 0}, {2, 0}});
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
