#pragma once
// What the effect nodes share: their parameter definitions' fixed flags, the
// making of Apple's effect units, the last steps of construction, and the
// accessors each exposed parameter gets.
//
// An effect node derives from EffectNode and declares one
// VORADERI_EFFECT_PARAMETER per parameter in table order. Its static
// `definitions()` is its table, built once per process under the
// language's thread-safe guard for function statics.

#include <initializer_list>
#include <memory>
#include <string>

#include "VoradEri/Nodes/Node.h"
#include "VoradEri/Nodes/NodeParameter.h"
#include "VoradEri/Nodes/NodeParameterDef.h"
#include "VoradEri/Nodes/Parameter.h"
#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/units/AppleEffectSubTypes.h"
#include "platform/audio/units/AudioUnitParameterUnit.h"

namespace VoradEri {

// Writable, readable and rampable: the flags of every effect parameter.
inline constexpr platform::audio::AudioUnitParameterOptions effectParameterFlags = 0xC2000000;

// A definition whose identifier is the parameter's property name.
NodeParameterDef effectParameterDef(std::string identifier, std::string name,
                                    platform::audio::AUParameterAddress address,
                                    AUValue defaultValue, AUValue minimum, AUValue maximum,
                                    platform::audio::AudioUnitParameterUnit unit);

// A new unit of Apple's effect of that subtype, not bypassed.
std::shared_ptr<platform::audio::AVAudioUnitEffect> makeAppleEffect(
    platform::audio::OSType subType);

// Construction's last common steps: binds the node's wrappers to `unit`
// (fatal "No parameter tree." for a unit without one), then sets each
// wrapper, in order, to its value through NodeParameter's clamping setter.
void bindAndSetParameters(const std::shared_ptr<platform::audio::AVAudioNode>& unit, Node& node,
                          std::initializer_list<AUValue> values);

// One section of the distortion unit mixed in or out by a node that exposes
// another part of the unit: the value for the parameter at `address`.
struct UnexposedSetting {
  platform::audio::AudioUnitParameterID address;
  AUValue value;
};
// Writes the settings, in order, straight to the unit (AudioUnitSetParameter,
// global scope): no NodeParameter records them and their status is not
// examined.
void setUnexposedParameters(const platform::audio::AVAudioUnit& unit,
                            std::initializer_list<UnexposedSetting> settings);

}  // namespace VoradEri

// The accessors of one parameter `name` (`Name` capitalised) at position
// `index` of the class's definitions: its definition, its value (get, set,
// in-place update) and its NodeParameter (get, replace); the wrapper itself
// is a private member. Values read the bound platform parameter; sets clamp
// to the unit's own range. Replacing the NodeParameter does not bind it.
#define VORADERI_EFFECT_PARAMETER(name, Name, index)                                \
 public:                                                                            \
  static ::VoradEri::NodeParameterDef name##Def() {                                 \
    return definitions()[index];                                                    \
  }                                                                                 \
  ::VoradEri::AUValue name() const {                                                \
    return name##_.wrappedValue();                                                  \
  }                                                                                 \
  void set##Name(::VoradEri::AUValue value) {                                       \
    name##_.setWrappedValue(value);                                                 \
  }                                                                                 \
  template <typename Change>                                                        \
  void update##Name(Change&& change) {                                              \
    ::VoradEri::AUValue value = name();                                             \
    change(value);                                                                  \
    set##Name(value);                                                               \
  }                                                                                 \
  std::shared_ptr<::VoradEri::NodeParameter> name##Parameter() const {              \
    return name##_.projectedValue();                                                \
  }                                                                                 \
  void set##Name##Parameter(std::shared_ptr<::VoradEri::NodeParameter> parameter) { \
    name##_.setProjectedValue(std::move(parameter));                                \
  }                                                                                 \
                                                                                    \
 private:                                                                           \
  ::VoradEri::Parameter<::VoradEri::AUValue> name##_{name##Def()};
