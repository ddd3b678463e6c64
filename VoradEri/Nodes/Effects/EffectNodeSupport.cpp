#include "VoradEri/Nodes/Effects/EffectNodeSupport.h"

#include <vector>

#include "VoradEri/Internals/Utilities/ComponentDescriptions.h"
#include "platform/audio/units/AudioUnit.h"

namespace VoradEri {

NodeParameterDef effectParameterDef(std::string identifier, std::string name,
                                    platform::audio::AUParameterAddress address,
                                    AUValue defaultValue, AUValue minimum, AUValue maximum,
                                    platform::audio::AudioUnitParameterUnit unit) {
  return {std::move(identifier), std::move(name), address, defaultValue, {minimum, maximum}, unit,
          effectParameterFlags};
}

std::shared_ptr<platform::audio::AVAudioUnitEffect> makeAppleEffect(
    platform::audio::OSType subType) {
  return platform::audio::AVAudioUnitEffect::make(appleEffectDescription(subType));
}

void bindAndSetParameters(const std::shared_ptr<platform::audio::AVAudioNode>& unit, Node& node,
                          std::initializer_list<AUValue> values) {
  bindParameters(unit, node);
  const std::vector<ParameterBase*> wrappers = node.parameterWrappers();
  auto value = values.begin();
  for (size_t i = 0; i < wrappers.size() && value != values.end(); ++i, ++value) {
    wrappers[i]->nodeParameter()->setValue(*value);
  }
}

void setUnexposedParameters(const platform::audio::AVAudioUnit& unit,
                            std::initializer_list<UnexposedSetting> settings) {
  for (const auto& setting : settings) {
    platform::audio::AudioUnitSetParameter(*unit.audioUnit(), setting.address,
                                           platform::audio::kAudioUnitScope_Global, 0,
                                           setting.value, 0);
  }
}

}  // namespace VoradEri
