#include "VoradEri/Nodes/Effects/DynamicsNode.h"

#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"
#include "platform/audio/units/AUParameterTree.h"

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

NodeParameterDef DynamicsNode::row(Row row) {
  using namespace platform::audio;
  switch (row) {
    case Row::threshold:
      return effectParameterDef("threshold", "Threshold", 0, -20, -40, 20,
                                kAudioUnitParameterUnit_Decibels);
    case Row::headRoom:
      return effectParameterDef("headRoom", "Head Room", 1, 5, 0.1f, 40,
                                kAudioUnitParameterUnit_Decibels);
    case Row::expansionRatio:
      return effectParameterDef("expansionRatio", "Expansion Ratio", 2, 2, 1, 50,
                                kAudioUnitParameterUnit_Rate);
    case Row::attackTime:
      return effectParameterDef("attackTime", "Attack Time", 4, 0.001f, 0.0001f, 0.2f,
                                kAudioUnitParameterUnit_Seconds);
    case Row::releaseTime:
      return effectParameterDef("releaseTime", "Release Time", 5, 0.05f, 0.01f, 3,
                                kAudioUnitParameterUnit_Seconds);
    case Row::masterGain:
      break;
  }
  return effectParameterDef("masterGain", "Master Gain", 6, 0, -40, 40,
                            kAudioUnitParameterUnit_Decibels);
}

NodeParameterDef DynamicsNode::expansionThresholdRow(platform::audio::AudioUnitParameterUnit unit) {
  return effectParameterDef("expansionThreshold", "Expansion Threshold", 3, 2, 1, 50, unit);
}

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
