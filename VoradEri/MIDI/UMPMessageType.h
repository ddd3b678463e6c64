#pragma once
// The sixteen message types of Universal MIDI Packets (the top four bits of
// the first word) and the four SysEx7 statuses.

#include <cstdint>
#include <optional>
#include <string>

namespace VoradEri {

// case, raw value, words
#define VORADERI_UMP_MESSAGE_TYPES(X)   \
  X(Utility32bit, 0, 1)                 \
  X(SystemRealTimeAndCommon32bit, 1, 1) \
  X(MIDI1ChannelVoice32bit, 2, 1)       \
  X(DataAndSysEx64bit, 3, 2)            \
  X(MIDI2ChannelVoice64bit, 4, 2)       \
  X(Data128bit, 5, 4)                   \
  X(Reserved32bit_1, 6, 1)              \
  X(Reserved32bit_2, 7, 1)              \
  X(Reserved64bit_3, 8, 2)              \
  X(Reserved64bit_4, 9, 2)              \
  X(Reserved64bit_5, 10, 2)             \
  X(Reserved96bit_6, 11, 3)             \
  X(Reserved96bit_7, 12, 3)             \
  X(Reserved128bit_8, 13, 4)            \
  X(Reserved128bit_9, 14, 4)            \
  X(Reserved128bit_10, 15, 4)

enum class UMPMessageType : uint8_t {
#define VORADERI_CASE(name, raw, words) name = raw,
  VORADERI_UMP_MESSAGE_TYPES(VORADERI_CASE)
#undef VORADERI_CASE
};

constexpr uint8_t rawValue(UMPMessageType type) {
  return static_cast<uint8_t>(type);
}
std::optional<UMPMessageType> umpMessageTypeFromRawValue(int rawValue);
std::string caseName(UMPMessageType type);
int wordCount(UMPMessageType type);
// How the library has always printed an optional type in its logs:
// "Optional(VoradEri.MIDI.UMPMessageType.MIDI2ChannelVoice64bit)".
std::string optionalDescription(std::optional<UMPMessageType> type);

enum class UMPSysEx7bitStatus : uint8_t { complete = 0, start = 1, continue_ = 2, end = 3 };

}  // namespace VoradEri
