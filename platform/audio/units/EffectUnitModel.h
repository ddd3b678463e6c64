#pragma once
// What makes one kind of effect unit: the parameters it publishes (in the
// order its tree lists them) and the render function that processes a slice
// in place with the parameters' current values. The render function runs on
// the render thread and reads the parameters there (their values are atomic);
// it must be called by one render thread at a time.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/units/AUParameter.h"
#include "platform/audio/units/AppleEffectSubTypes.h"
#include "platform/audio/units/AudioComponentDescription.h"
#include "platform/audio/units/AudioUnitParameterUnit.h"

namespace platform::audio {

struct EffectUnitModel {
  using Render = std::function<void(float* const* channels, uint32_t channelCount, uint32_t frames,
                                    double sampleRate)>;
  // Clears what the render function keeps between slices (delay lines,
  // filter memory, envelopes): the unit's reset. Called on the render thread.
  using Reset = std::function<void()>;
  // Sets up what the render function keeps (delay lines, tanks) for the
  // channels, largest slice and rate it will be given, so that the first
  // slice costs what the others do. Called before rendering starts, never
  // during a slice; optional.
  using Prepare = std::function<void(uint32_t channelCount, uint32_t maximumFrames,
                                     double sampleRate)>;
  std::vector<std::shared_ptr<AUParameter>> parameters;
  Render render;
  Reset reset;
};

// One published parameter: its range and the value the unit starts with.
struct EffectParameterSpec {
  const char* identifier;
  const char* name;
  AUParameterAddress address;
  AUValue minValue, maxValue, initialValue;
  AudioUnitParameterUnit unit;
  bool readOnly = false;
};

// Parameters made from the specs, in order, each set to its initial value.
// Writable ones are flagged writable, readable and rampable; read-only ones
// (meters the unit writes) only readable.
std::vector<std::shared_ptr<AUParameter>> makeEffectParameters(
    std::initializer_list<EffectParameterSpec> specs);

// The model of Apple's effect of that subtype (distortion, dynamics
// processor, peak limiter, the pass and shelf filters, parametric EQ); none
// for a subtype not modelled here.
std::optional<EffectUnitModel> appleEffectModel(OSType subType);

}  // namespace platform::audio
