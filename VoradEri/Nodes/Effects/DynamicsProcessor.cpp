#include "VoradEri/Nodes/Effects/DynamicsProcessor.h"

namespace VoradEri {

DynamicsProcessor::DynamicsProcessor(std::shared_ptr<Node> input, AUValue threshold,
                                     AUValue headRoom, AUValue expansionRatio,
                                     AUValue expansionThreshold, AUValue attackTime,
                                     AUValue releaseTime, AUValue masterGain)
    : DynamicsNode(std::move(input)) {
  bindAndSetParameters(unit_, *this,
                       {threshold, headRoom, expansionRatio, expansionThreshold, attackTime,
                        releaseTime, masterGain});
}

std::vector<ParameterBase*> DynamicsProcessor::parameterWrappers() {
  return {&threshold_,  &headRoom_,    &expansionRatio_, &expansionThreshold_,
          &attackTime_, &releaseTime_, &masterGain_};
}

const std::vector<NodeParameterDef>& DynamicsProcessor::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("threshold", "Threshold", 0, -20, -40, 20,
                         kAudioUnitParameterUnit_Decibels),
      effectParameterDef("headRoom", "Head Room", 1, 5, 0.1f, 40, kAudioUnitParameterUnit_Decibels),
      effectParameterDef("expansionRatio", "Expansion Ratio", 2, 2, 1, 50,
                         kAudioUnitParameterUnit_Rate),
      effectParameterDef("expansionThreshold", "Expansion Threshold", 3, 2, 1, 50,
                         kAudioUnitParameterUnit_Decibels),
      effectParameterDef("attackTime", "Attack Time", 4, 0.001f, 0.0001f, 0.2f,
                         kAudioUnitParameterUnit_Seconds),
      effectParameterDef("releaseTime", "Release Time", 5, 0.05f, 0.01f, 3,
                         kAudioUnitParameterUnit_Seconds),
      effectParameterDef("masterGain", "Master Gain", 6, 0, -40, 40,
                         kAudioUnitParameterUnit_Decibels),
  };
  return table;
}

}  // namespace VoradEri
