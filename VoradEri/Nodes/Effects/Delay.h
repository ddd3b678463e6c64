#pragma once
// An effect node over the delay unit (AVAudioUnitDelay).
// Its parameters are bound to the unit while it is constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"
#include "platform/audio/engine/AVAudioUnitDelay.h"

namespace VoradEri {

class Delay : public EffectNode<platform::audio::AVAudioUnitDelay> {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range. Arguments come in the order below; the
  // values are set in table order (dryWetMix, time, feedback, lowPassCutoff).
  explicit Delay(std::shared_ptr<Node> input, AUValue time = timeDef().defaultValue,
                 AUValue feedback = feedbackDef().defaultValue,
                 AUValue lowPassCutoff = lowPassCutoffDef().defaultValue,
                 AUValue dryWetMix = dryWetMixDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitDelay>& delayAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(dryWetMix, DryWetMix, 0)
  VORADERI_EFFECT_PARAMETER(time, Time, 1)
  VORADERI_EFFECT_PARAMETER(feedback, Feedback, 2)
  VORADERI_EFFECT_PARAMETER(lowPassCutoff, LowPassCutoff, 3)
};

}  // namespace VoradEri
