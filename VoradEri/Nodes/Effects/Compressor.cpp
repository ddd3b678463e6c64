/*
 * Builds the compressor on the shared dynamics node and picks five parameter rows for its table.
 */
#include "VoradEri/Nodes/Effects/Compressor.h"

namespace VoradEri {

Compressor::Compressor(std::shared_ptr<Node> input, AUValue threshold, AUValue headRoom,
                       AUValue attackTime, AUValue releaseTime, AUValue masterGain)
    : DynamicsNode(std::move(input)) {
  // The five values must follow the order of definitions(), because they carry no names here.
  bindAndSetParameters(unit_, *this, {threshold, headRoom, attackTime, releaseTime, masterGain});
}

std::vector<ParameterBase*> Compressor::parameterWrappers() {
  return {&threshold_, &headRoom_, &attackTime_, &releaseTime_, &masterGain_};
}

const std::vector<NodeParameterDef>& Compressor::definitions() {
  // The header's indexes 0 to 4 follow this order, so reordering rows means changing them too.
  static const std::vector<NodeParameterDef> table{row(Row::threshold), row(Row::headRoom),
                                                   row(Row::attackTime), row(Row::releaseTime),
                                                   row(Row::masterGain)};
  return table;
}

}  // namespace VoradEri
