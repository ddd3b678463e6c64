#include "VoradEri/Nodes/Effects/HighShelfFilter.h"

namespace VoradEri {

HighShelfFilter::HighShelfFilter(std::shared_ptr<Node> input, AUValue cutOffFrequency, AUValue gain)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_HighShelfFilter),
                 std::move(input)) {
  bindAndSetParameters(unit_, *this, {cutOffFrequency, gain});
}

std::vector<ParameterBase*> HighShelfFilter::parameterWrappers() {
  return {&cutOffFrequency_, &gain_};
}

const std::vector<NodeParameterDef>& HighShelfFilter::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("cutOffFrequency", "Cut Off Frequency", 0, 10000, 10000, 22050,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("gain", "Gain", 1, 0, -40, 40, kAudioUnitParameterUnit_Decibels),
  };
  return table;
}

}  // namespace VoradEri
