#include "VoradEri/Nodes/Effects/ParametricEQ.h"

namespace VoradEri {

ParametricEQ::ParametricEQ(std::shared_ptr<Node> input, AUValue centerFreq, AUValue q, AUValue gain)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_ParametricEQ),
                 std::move(input)) {
  bindAndSetParameters(unit_, *this, {centerFreq, q, gain});
}

std::vector<ParameterBase*> ParametricEQ::parameterWrappers() {
  return {&centerFreq_, &q_, &gain_};
}

const std::vector<NodeParameterDef>& ParametricEQ::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("centerFreq", "Center Freq", 0, 2000, 20, 22050,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("q", "Q", 1, 1, 0.1f, 20, kAudioUnitParameterUnit_Hertz),
      effectParameterDef("gain", "Gain", 2, 0, -20, 20, kAudioUnitParameterUnit_Decibels),
  };
  return table;
}

}  // namespace VoradEri
