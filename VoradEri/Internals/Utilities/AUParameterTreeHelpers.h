#pragma once
// Parameter-tree helpers: a parameter made with only the fields the library
// uses, and a tree's parameter found by its key (identifier).

#include <memory>
#include <string>

#include "platform/audio/units/AUParameterTree.h"

namespace VoradEri {

// createParameterWithIdentifier:... with no unit name, value strings or
// dependent parameters.
std::shared_ptr<platform::audio::AUParameter> createParameter(
    std::string identifier, std::string name, platform::audio::AUParameterAddress address,
    platform::audio::AUValue min, platform::audio::AUValue max,
    platform::audio::AudioUnitParameterUnit unit, uint32_t flags);

// The tree's entry under `key` when it is a parameter; nullptr when there is
// none or it is a group.
std::shared_ptr<platform::audio::AUParameter> parameter(
    const platform::audio::AUParameterTree& tree, const std::string& key);

}  // namespace VoradEri
