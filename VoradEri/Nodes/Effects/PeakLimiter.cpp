#include "VoradEri/Nodes/Effects/PeakLimiter.h"

namespace VoradEri {

PeakLimiter::PeakLimiter(std::shared_ptr<Node> input, AUValue attackTime, AUValue decayTime,
                         AUValue preGain)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_PeakLimiter),
                 std::move(input)) {
  bindAndSetParameters(unit_, *this, {attackTime, decayTime, preGain});
}

std::vector<ParameterBase*> PeakLimiter::parameterWrappers() {
  return {&attackTime_, &decayTime_, &preGain_};
}

const std::vector<NodeParameterDef>& PeakLimiter::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("attackTime", "Attack Time", 0, 0.012f, 0.001f, 0.03f,
                         kAudioUnitParameterUnit_Seconds),
      effectParameterDef("decayTime", "Decay Time", 1, 0.024f, 0.001f, 0.06f,
                         kAudioUnitParameterUnit_Seconds),
      effectParameterDef("preGain", "Pre Gain", 2, 0, -40, 40, kAudioUnitParameterUnit_Decibels),
  };
  return table;
}

}  // namespace VoradEri
