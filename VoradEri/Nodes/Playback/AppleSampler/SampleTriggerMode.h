#pragma once
// How a sampler zone plays its sample: the four texts a sample dictionary
// may carry under "triggerMode".

#include <optional>
#include <string>

namespace VoradEri {

// case, raw text
#define VORADERI_SAMPLE_TRIGGER_MODES(X) \
  X(Hold, "hold")                        \
  X(Trigger, "trigger")                  \
  X(Loop, "loop")                        \
  X(Repeat, "repeat")

enum class SampleTriggerMode {
#define VORADERI_CASE(name, text) name,
  VORADERI_SAMPLE_TRIGGER_MODES(VORADERI_CASE)
#undef VORADERI_CASE
};

std::string rawValue(SampleTriggerMode mode);
// The case whose text equals `rawValue` exactly (case matters), or none.
std::optional<SampleTriggerMode> sampleTriggerModeFromRawValue(const std::string& rawValue);

}  // namespace VoradEri
