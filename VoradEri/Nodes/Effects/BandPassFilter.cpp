/*
 * Builds an effect node on the platform's band-pass unit and describes its two parameters in one
 * shared table.
 */
#include "VoradEri/Nodes/Effects/BandPassFilter.h"

namespace VoradEri {

BandPassFilter::BandPassFilter(std::shared_ptr<Node> input, AUValue centerFrequency,
                               AUValue bandwidth)
    : EffectNode(makeAppleEffect(platform::audio::kAudioUnitSubType_BandPassFilter),
                 std::move(input)) {
  // Values go in table order, centre frequency then bandwidth; both have the same type, so a swap
  // would still compile.
  bindAndSetParameters(unit_, *this, {centerFrequency, bandwidth});
}

std::vector<ParameterBase*> BandPassFilter::parameterWrappers() {
  return {&centerFrequency_, &bandwidth_};
}

const std::vector<NodeParameterDef>& BandPassFilter::definitions() {
  using namespace platform::audio;
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<NodeParameterDef> table{
      effectParameterDef("centerFrequency", "Center Frequency", 0, 5000, 20, 22050,
                         kAudioUnitParameterUnit_Hertz),
      effectParameterDef("bandwidth", "Bandwidth", 1, 600, 100, 12000,
                         kAudioUnitParameterUnit_Cents),
  };
  return table;
}

}  // namespace VoradEri
