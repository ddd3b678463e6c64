#pragma once
// An effect node over the distortion unit's decimator alone: construction mixes out the unit's
// polynomial, ring-modulator and echo sections. Its parameters are bound to the unit while it is
// constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

namespace VoradEri {

class Decimator : public EffectNode<platform::audio::AVAudioUnitEffect> {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range.
  explicit Decimator(std::shared_ptr<Node> input, AUValue decimation = decimationDef().defaultValue,
                     AUValue rounding = roundingDef().defaultValue,
                     AUValue finalMix = finalMixDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitEffect>& effectAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(decimation, Decimation, 0)
  VORADERI_EFFECT_PARAMETER(rounding, Rounding, 1)
  VORADERI_EFFECT_PARAMETER(finalMix, FinalMix, 2)
};

}  // namespace VoradEri
