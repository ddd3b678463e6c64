/*
 * Thin wrappers around the platform's parameter tree calls: one fills in the optional arguments of
 * parameter creation, the other narrows a key lookup to a parameter.
 */
#include "VoradEri/Internals/Utilities/AUParameterTreeHelpers.h"

namespace VoradEri {

std::shared_ptr<platform::audio::AUParameter> createParameter(
    std::string identifier, std::string name, platform::audio::AUParameterAddress address,
    platform::audio::AUValue min, platform::audio::AUValue max,
    platform::audio::AudioUnitParameterUnit unit, uint32_t flags) {
  return platform::audio::AUParameterTree::createParameter(
      std::move(identifier), std::move(name), address, min, max, unit, std::nullopt, flags, {}, {});
}

std::shared_ptr<platform::audio::AUParameter> parameter(
    const platform::audio::AUParameterTree& tree, const std::string& key) {
  // The dynamic cast turns both a missing entry and a group into nullptr.
  return std::dynamic_pointer_cast<platform::audio::AUParameter>(tree.valueForKey(key));
}

}  // namespace VoradEri
