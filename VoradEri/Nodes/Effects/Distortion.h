#pragma once
// An effect node over the distortion unit (echo, ring modulator, decimator, polynomial shaper, soft
// clipper) with all sixteen of its parameters. Its parameters are bound to the unit while it is
// constructed.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

namespace VoradEri {

class Distortion : public EffectNode<platform::audio::AVAudioUnitEffect> {
 public:
  // Wraps `input` in a new unit, binds the parameters to it and sets each to
  // its argument, clamped to the unit parameter's own range.
  explicit Distortion(std::shared_ptr<Node> input, AUValue delay = delayDef().defaultValue,
                      AUValue decay = decayDef().defaultValue,
                      AUValue delayMix = delayMixDef().defaultValue,
                      AUValue ringModFreq1 = ringModFreq1Def().defaultValue,
                      AUValue ringModFreq2 = ringModFreq2Def().defaultValue,
                      AUValue ringModBalance = ringModBalanceDef().defaultValue,
                      AUValue ringModMix = ringModMixDef().defaultValue,
                      AUValue decimation = decimationDef().defaultValue,
                      AUValue rounding = roundingDef().defaultValue,
                      AUValue decimationMix = decimationMixDef().defaultValue,
                      AUValue linearTerm = linearTermDef().defaultValue,
                      AUValue squaredTerm = squaredTermDef().defaultValue,
                      AUValue cubicTerm = cubicTermDef().defaultValue,
                      AUValue polynomialMix = polynomialMixDef().defaultValue,
                      AUValue softClipGain = softClipGainDef().defaultValue,
                      AUValue finalMix = finalMixDef().defaultValue);

  const std::shared_ptr<platform::audio::AVAudioUnitEffect>& effectAU() const { return unit_; }
  std::vector<ParameterBase*> parameterWrappers() override;
  // The class's parameter definitions in table order.
  static const std::vector<NodeParameterDef>& definitions();

  VORADERI_EFFECT_PARAMETER(delay, Delay, 0)
  VORADERI_EFFECT_PARAMETER(decay, Decay, 1)
  VORADERI_EFFECT_PARAMETER(delayMix, DelayMix, 2)
  VORADERI_EFFECT_PARAMETER(ringModFreq1, RingModFreq1, 3)
  VORADERI_EFFECT_PARAMETER(ringModFreq2, RingModFreq2, 4)
  VORADERI_EFFECT_PARAMETER(ringModBalance, RingModBalance, 5)
  VORADERI_EFFECT_PARAMETER(ringModMix, RingModMix, 6)
  VORADERI_EFFECT_PARAMETER(decimation, Decimation, 7)
  VORADERI_EFFECT_PARAMETER(rounding, Rounding, 8)
  VORADERI_EFFECT_PARAMETER(decimationMix, DecimationMix, 9)
  VORADERI_EFFECT_PARAMETER(linearTerm, LinearTerm, 10)
  VORADERI_EFFECT_PARAMETER(squaredTerm, SquaredTerm, 11)
  VORADERI_EFFECT_PARAMETER(cubicTerm, CubicTerm, 12)
  VORADERI_EFFECT_PARAMETER(polynomialMix, PolynomialMix, 13)
  VORADERI_EFFECT_PARAMETER(softClipGain, SoftClipGain, 14)
  VORADERI_EFFECT_PARAMETER(finalMix, FinalMix, 15)
};

}  // namespace VoradEri
