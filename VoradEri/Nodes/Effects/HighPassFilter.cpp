#include "VoradEri/Nodes/Effects/HighPassFilter.h"

namespace VoradEri {

HighPassFilter::HighPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency,
                               AUValue resonance)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_HighPassFilter),
                 std::move(input)) {
  bindAndSetParameters(unit_, *this, {cutoffFrequency, resonance});
}

std::vector<ParameterBase*> HighPassFilter::parameterWrappers() {
  return {&cutoffFrequency_, &resonance_};
}

const std::vector<NodeParameterDef>& HighPassFilter::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("cutoffFrequency", "Cutoff Frequency", 0, 6900, 10, 22050,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("resonance", "Resonance", 1, 0, -20, 40, kAudioUnitParameterUnit_Decibels),
  };
  return table;
}

}  // namespace VoradEri
