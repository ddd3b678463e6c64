#pragma once
// An effect node over the peak limiter.
// Its parameters are bound to the unit while it is constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

namespace VoradEri {

class PeakLimiter : public EffectNode<platform::audio::AVAudioUnitEffect> {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range.
  explicit PeakLimiter(std::shared_ptr<Node> input,
                       AUValue attackTime = attackTimeDef().defaultValue,
                       AUValue decayTime = decayTimeDef().defaultValue,
                       AUValue preGain = preGainDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitEffect>& effectAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(attackTime, AttackTime, 0)
  VORADERI_EFFECT_PARAMETER(decayTime, DecayTime, 1)
  VORADERI_EFFECT_PARAMETER(preGain, PreGain, 2)
};

}  // namespace VoradEri
