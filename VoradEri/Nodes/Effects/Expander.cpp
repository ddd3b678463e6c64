#include "VoradEri/Nodes/Effects/Expander.h"

namespace VoradEri {

Expander::Expander(std::shared_ptr<Node> input, AUValue expansionRatio, AUValue expansionThreshold,
                   AUValue attackTime, AUValue releaseTime, AUValue masterGain)
    : DynamicsNode(std::move(input)) {
  bindAndSetParameters(unit_, *this,
                       {expansionRatio, expansionThreshold, attackTime, releaseTime, masterGain});
}

std::vector<ParameterBase*> Expander::parameterWrappers() {
  return {&expansionRatio_, &expansionThreshold_, &attackTime_, &releaseTime_, &masterGain_};
}

const std::vector<NodeParameterDef>& Expander::definitions() {
  static const std::vector<NodeParameterDef> table{
      row(Row::expansionRatio),
      expansionThresholdRow(platform::audio::kAudioUnitParameterUnit_Rate), row(Row::attackTime),
      row(Row::releaseTime), row(Row::masterGain)};
  return table;
}

}  // namespace VoradEri
