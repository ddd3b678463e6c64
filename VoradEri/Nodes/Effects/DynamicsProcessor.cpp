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
  static const std::vector<NodeParameterDef> table{
      row(Row::threshold),
      row(Row::headRoom),
      row(Row::expansionRatio),
      expansionThresholdRow(platform::audio::kAudioUnitParameterUnit_Decibels),
      row(Row::attackTime),
      row(Row::releaseTime),
      row(Row::masterGain)};
  return table;
}

}  // namespace VoradEri
