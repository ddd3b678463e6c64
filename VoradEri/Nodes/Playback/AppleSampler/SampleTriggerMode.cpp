/*
 * Converts trigger modes to their texts and back through one table expanded from the header's
 * macro list. Table order equals enum order, so a mode's value indexes its text directly; the
 * reverse lookup scans linearly.
 */
#include "VoradEri/Nodes/Playback/AppleSampler/SampleTriggerMode.h"

#include <array>

namespace VoradEri {

namespace {

struct Entry {
  SampleTriggerMode mode;
  const char* text;
};

constexpr std::array entries{
#define VORADERI_CASE(name, text) Entry{SampleTriggerMode::name, text},
    VORADERI_SAMPLE_TRIGGER_MODES(VORADERI_CASE)
#undef VORADERI_CASE
};

}  // namespace

std::string rawValue(SampleTriggerMode mode) {
  return entries[static_cast<size_t>(mode)].text;
}

std::optional<SampleTriggerMode> sampleTriggerModeFromRawValue(const std::string& rawValue) {
  for (const auto& e : entries)
    if (rawValue == e.text) return e.mode;
  return std::nullopt;
}

}  // namespace VoradEri
