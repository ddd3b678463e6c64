#pragma once
// An effect node over the compression half of the dynamics processor, with its gain and meters.
// Its parameters are bound to the unit while it is constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/DynamicsNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

namespace VoradEri {

class Compressor : public DynamicsNode {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range.
  explicit Compressor(std::shared_ptr<Node> input, AUValue threshold = thresholdDef().defaultValue,
                      AUValue headRoom = headRoomDef().defaultValue,
                      AUValue attackTime = attackTimeDef().defaultValue,
                      AUValue releaseTime = releaseTimeDef().defaultValue,
                      AUValue masterGain = masterGainDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitEffect>& effectAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(threshold, Threshold, 0)
  VORADERI_EFFECT_PARAMETER(headRoom, HeadRoom, 1)
  VORADERI_EFFECT_PARAMETER(attackTime, AttackTime, 2)
  VORADERI_EFFECT_PARAMETER(releaseTime, ReleaseTime, 3)
  VORADERI_EFFECT_PARAMETER(masterGain, MasterGain, 4)
};

}  // namespace VoradEri
