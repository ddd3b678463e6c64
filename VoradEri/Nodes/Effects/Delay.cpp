#include "VoradEri/Nodes/Effects/Delay.h"

namespace VoradEri {

Delay::Delay(std::shared_ptr<Node> input, AUValue time, AUValue feedback, AUValue lowPassCutoff,
             AUValue dryWetMix)
    : EffectNode(platform::audio::AVAudioUnitDelay::make(), std::move(input)) {
  bindAndSetParameters(unit_, *this, {dryWetMix, time, feedback, lowPassCutoff});
}

std::vector<ParameterBase*> Delay::parameterWrappers() {
  return {&dryWetMix_, &time_, &feedback_, &lowPassCutoff_};
}

const std::vector<NodeParameterDef>& Delay::definitions() {
  using namespace platform::audio;
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("dryWetMix", "Dry-Wet Mix", 0, 100, 0, 100,
                         kAudioUnitParameterUnit_Generic),
      effectParameterDef("time", "Delay time (Seconds)", 1, 1, 0, 2,
                         kAudioUnitParameterUnit_Seconds),
      effectParameterDef("feedback", "Feedback (%)", 2, 50, -100, 100,
                         kAudioUnitParameterUnit_Generic),
      effectParameterDef("lowPassCutoff", "Low Pass Cutoff Frequency", 3, 15000, 10, 22050,
                         kAudioUnitParameterUnit_Hertz),
  };
  return table;
}

}  // namespace VoradEri
