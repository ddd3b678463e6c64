/*
 * Answers the name and word count of a message type from a table indexed by raw value.
 */
#include "VoradEri/MIDI/UMPMessageType.h"

#include <array>

namespace VoradEri {

namespace {

struct Entry {
  const char* name;
  int words;
};

// Rows are placed by position, so the macro list must stay in raw-value order without gaps: raw
// value 5 reads the sixth row, Data128bit with 4 words.
constexpr std::array<Entry, 16> entries{{
#define VORADERI_CASE(name, raw, words) {#name, words},
    VORADERI_UMP_MESSAGE_TYPES(VORADERI_CASE)
#undef VORADERI_CASE
}};

}  // namespace

std::optional<UMPMessageType> umpMessageTypeFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 15) return std::nullopt;
  return static_cast<UMPMessageType>(rawValue);
}

std::string caseName(UMPMessageType type) {
  return entries[rawValue(type)].name;
}
int wordCount(UMPMessageType type) {
  return entries[rawValue(type)].words;
}

std::string optionalDescription(std::optional<UMPMessageType> type) {
  if (!type) return "nil";
  return "Optional(VoradEri.MIDI.UMPMessageType." + caseName(*type) + ")";
}

}  // namespace VoradEri
