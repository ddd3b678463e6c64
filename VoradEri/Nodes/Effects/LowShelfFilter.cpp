#include "VoradEri/Nodes/Effects/LowShelfFilter.h"

namespace VoradEri {

LowShelfFilter::LowShelfFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency, AUValue gain)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_LowShelfFilter),
                 std::move(input)) {
  bindAndSetParameters(unit_, *this, {cutoffFrequency, gain});
}

std::vector<ParameterBase*> LowShelfFilter::parameterWrappers() {
  return {&cutoffFrequency_, &gain_};
}

const std::vector<NodeParameterDef>& LowShelfFilter::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("cutoffFrequency", "Cutoff Frequency", 0, 80, 10, 200,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("gain", "Gain", 1, 0, -40, 40, kAudioUnitParameterUnit_Decibels),
  };
  return table;
}

}  // namespace VoradEri
