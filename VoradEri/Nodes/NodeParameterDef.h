#pragma once
// The static description of one audio-unit parameter: identifier, display
// name, address, default, range, unit and flags. A plain value; its
// initialiser checks nothing.

#include <cstdint>
#include <string>

#include "platform/audio/units/AUParameter.h"
#include "platform/audio/units/AudioUnitParameterOptions.h"

namespace VoradEri {

using platform::audio::AUValue;

// A closed range, lower bound first.
struct AUValueRange {
  AUValue lowerBound = 0;
  AUValue upperBound = 0;
  bool operator==(const AUValueRange&) const = default;
};

struct NodeParameterDef {
  std::string identifier;
  std::string name;
  platform::audio::AUParameterAddress address = 0;
  AUValue defaultValue = 0;
  AUValueRange range;
  platform::audio::AudioUnitParameterUnit unit = 0;
  platform::audio::AudioUnitParameterOptions flags = 0;
  bool operator==(const NodeParameterDef&) const = default;
};

}  // namespace VoradEri
