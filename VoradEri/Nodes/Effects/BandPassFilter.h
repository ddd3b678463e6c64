#pragma once
// An effect node over the band-pass filter.
// Its parameters are bound to the unit while it is constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

namespace VoradEri {

class BandPassFilter : public EffectNode<platform::audio::AVAudioUnitEffect> {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range.
  explicit BandPassFilter(std::shared_ptr<Node> input,
                          AUValue centerFrequency = centerFrequencyDef().defaultValue,
                          AUValue bandwidth = bandwidthDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitEffect>& effectAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(centerFrequency, CenterFrequency, 0)
  VORADERI_EFFECT_PARAMETER(bandwidth, Bandwidth, 1)
};

}  // namespace VoradEri
