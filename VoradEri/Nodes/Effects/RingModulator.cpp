#include "VoradEri/Nodes/Effects/RingModulator.h"

namespace VoradEri {

RingModulator::RingModulator(std::shared_ptr<Node> input, AUValue ringModFreq1,
                             AUValue ringModFreq2, AUValue ringModBalance, AUValue finalMix)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_Distortion), std::move(input)) {
  bindAndSetParameters(unit_, *this, {ringModFreq1, ringModFreq2, ringModBalance, finalMix});
  // The unit starts with its ring modulator mixed out: raise it fully, and
  // mix out the polynomial, decimator and echo sections, as Decimator keeps
  // its own section alone.
  setUnexposedParameters(*unit_, {{13, 100}, {9, 0}, {5, 0}, {2, 0}});
}

std::vector<ParameterBase*> RingModulator::parameterWrappers() {
  return {&ringModFreq1_, &ringModFreq2_, &ringModBalance_, &finalMix_};
}

const std::vector<NodeParameterDef>& RingModulator::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("ringModFreq1", "Ring Mod Freq1", 10, 100, 0.5f, 8000,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("ringModFreq2", "Ring Mod Freq2", 11, 100, 0.5f, 8000,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("ringModBalance", "Ring Mod Balance", 12, 50, 0, 100,
                         kAudioUnitParameterUnit_Percent),
      effectParameterDef("finalMix", "Final Mix", 15, 50, 0, 100, kAudioUnitParameterUnit_Percent),
  };
  return table;
}

}  // namespace VoradEri
