#pragma once
// An effect node over the low-shelf filter.
// Its parameters are bound to the unit while it is constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

namespace VoradEri {

class LowShelfFilter : public EffectNode<platform::audio::AVAudioUnitEffect> {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range.
  explicit LowShelfFilter(std::shared_ptr<Node> input,
                          AUValue cutoffFrequency = cutoffFrequencyDef().defaultValue,
                          AUValue gain = gainDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitEffect>& effectAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(cutoffFrequency, CutoffFrequency, 0)
  VORADERI_EFFECT_PARAMETER(gain, Gain, 1)
};

}  // namespace VoradEri
