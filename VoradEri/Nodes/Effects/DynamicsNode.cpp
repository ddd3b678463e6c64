#include "VoradEri/Nodes/Effects/DynamicsNode.h"

#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"
#include "platform/audio/AUParameterTree.h"

namespace VoradEri {

namespace {

AUValue valueAtPosition(const platform::audio::AVAudioNode& unit, size_t position) {
  const auto tree = unit.auAudioUnit()->parameterTree();
  if (!tree) return 0;
  const auto all = tree->allParameters();
  return position < all.size() ? all[position]->value() : 0;
}

}  // namespace

DynamicsNode::DynamicsNode(std::shared_ptr<Node> input)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_DynamicsProcessor),
                 std::move(input)) {}

AUValue DynamicsNode::compressionAmount() const {
  return valueAtPosition(*unit_, 7);
}
AUValue DynamicsNode::inputAmplitude() const {
  return valueAtPosition(*unit_, 8);
}
AUValue DynamicsNode::outputAmplitude() const {
  return valueAtPosition(*unit_, 9);
}

}  // namespace VoradEri
