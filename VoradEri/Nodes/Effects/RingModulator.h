#pragma once
// An effect node over the distortion unit's ring modulator alone: construction mixes the ring
// modulator fully in and the unit's polynomial, decimator and echo sections out. Its parameters
// are bound to the unit while it is constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

namespace VoradEri {

class RingModulator : public EffectNode<platform::audio::AVAudioUnitEffect> {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range.
  explicit RingModulator(std::shared_ptr<Node> input,
                         AUValue ringModFreq1 = ringModFreq1Def().defaultValue,
                         AUValue ringModFreq2 = ringModFreq2Def().defaultValue,
                         AUValue ringModBalance = ringModBalanceDef().defaultValue,
                         AUValue finalMix = finalMixDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitEffect>& effectAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(ringModFreq1, RingModFreq1, 0)
  VORADERI_EFFECT_PARAMETER(ringModFreq2, RingModFreq2, 1)
  VORADERI_EFFECT_PARAMETER(ringModBalance, RingModBalance, 2)
  VORADERI_EFFECT_PARAMETER(finalMix, FinalMix, 3)
};

}  // namespace VoradEri
