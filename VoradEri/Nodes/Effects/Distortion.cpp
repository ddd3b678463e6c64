#include "VoradEri/Nodes/Effects/Distortion.h"

namespace VoradEri {

Distortion::Distortion(std::shared_ptr<Node> input, AUValue delay, AUValue decay, AUValue delayMix,
                       AUValue ringModFreq1, AUValue ringModFreq2, AUValue ringModBalance,
                       AUValue ringModMix, AUValue decimation, AUValue rounding,
                       AUValue decimationMix, AUValue linearTerm, AUValue squaredTerm,
                       AUValue cubicTerm, AUValue polynomialMix, AUValue softClipGain,
                       AUValue finalMix)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_Distortion), std::move(input)) {
  bindAndSetParameters(unit_, *this,
                       {delay, decay, delayMix, ringModFreq1, ringModFreq2, ringModBalance,
                        ringModMix, decimation, rounding, decimationMix, linearTerm, squaredTerm,
                        cubicTerm, polynomialMix, softClipGain, finalMix});
}

std::vector<ParameterBase*> Distortion::parameterWrappers() {
  return {&delay_,        &decay_,          &delayMix_,     &ringModFreq1_,
          &ringModFreq2_, &ringModBalance_, &ringModMix_,   &decimation_,
          &rounding_,     &decimationMix_,  &linearTerm_,   &squaredTerm_,
          &cubicTerm_,    &polynomialMix_,  &softClipGain_, &finalMix_};
}

const std::vector<NodeParameterDef>& Distortion::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("delay", "Delay", 0, 0.1f, 0.1f, 500,
                         kAudioUnitParameterUnit_Milliseconds),
      effectParameterDef("decay", "Decay", 1, 1, 0.1f, 50, kAudioUnitParameterUnit_Rate),
      effectParameterDef("delayMix", "Delay Mix", 2, 50, 0, 100, kAudioUnitParameterUnit_Percent),
      effectParameterDef("ringModFreq1", "Ring Mod Freq1", 10, 100, 0.5f, 8000,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("ringModFreq2", "Ring Mod Freq2", 11, 100, 0.5f, 8000,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("ringModBalance", "Ring Mod Balance", 12, 50, 0, 100,
                         kAudioUnitParameterUnit_Percent),
      effectParameterDef("ringModMix", "Ring Mod Mix", 13, 0, 0, 100,
                         kAudioUnitParameterUnit_Percent),
      effectParameterDef("decimation", "Decimation", 3, 50, 0, 100,
                         kAudioUnitParameterUnit_Percent),
      effectParameterDef("rounding", "Rounding", 4, 0, 0, 100, kAudioUnitParameterUnit_Percent),
      effectParameterDef("decimationMix", "Decimation Mix", 5, 50, 0, 100,
                         kAudioUnitParameterUnit_Percent),
      effectParameterDef("linearTerm", "Linear Term", 6, 0.5f, 0, 1,
                         kAudioUnitParameterUnit_LinearGain),
      effectParameterDef("squaredTerm", "Squared Term", 7, 10, 0, 20,
                         kAudioUnitParameterUnit_LinearGain),
      effectParameterDef("cubicTerm", "Cubic Term", 8, 10, 0, 20,
                         kAudioUnitParameterUnit_LinearGain),
      effectParameterDef("polynomialMix", "Polynomial Mix", 9, 50, 0, 100,
                         kAudioUnitParameterUnit_Percent),
      effectParameterDef("softClipGain", "Soft Clip Gain", 14, -6, -80, 20,
                         kAudioUnitParameterUnit_Decibels),
      effectParameterDef("finalMix", "Final Mix", 15, 50, 0, 100, kAudioUnitParameterUnit_Percent),
  };
  return table;
}

}  // namespace VoradEri
