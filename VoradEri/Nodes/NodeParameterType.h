#pragma once
// The value types a Parameter may carry and how each turns into and out of
// an AUValue: a 32-bit float is itself; a Boolean is 1 or 0 and reads back
// true above 0.5.

#include "platform/audio/units/AUParameter.h"

namespace VoradEri {

template <typename Value>
struct NodeParameterType;

template <>
struct NodeParameterType<float> {
  static platform::audio::AUValue toAUValue(float value) { return value; }
  static float fromAUValue(platform::audio::AUValue value) { return value; }
};

template <>
struct NodeParameterType<bool> {
  static platform::audio::AUValue toAUValue(bool value) { return value ? 1.0f : 0.0f; }
  static bool fromAUValue(platform::audio::AUValue value) { return value > 0.5f; }
};

}  // namespace VoradEri
