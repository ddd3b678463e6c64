#pragma once
// A channel status byte (80-EF): kind in the high four bits, channel in the
// low four.

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDIStatusType.h"
#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct MIDIStatus {
  MIDIByte byte = 0x80;

  // The status of a byte 80-EF; none for any other byte.
  static std::optional<MIDIStatus> fromByte(MIDIByte byte);
  // type × 16 + channel; the channel must be 0-15.
  MIDIStatus(MIDIStatusType type, MIDIChannel channel);

  std::optional<MIDIStatusType> type() const;
  MIDIChannel channel() const { return byte & 0x0F; }
  // 3 for 8n 9n An Bn En, 2 for Cn Dn, 0 for any other byte.
  int length() const;
  MIDIBytes data() const { return {byte}; }
  std::string description() const;

  bool operator==(const MIDIStatus&) const = default;

 private:
  explicit MIDIStatus(MIDIByte b) : byte(b) {}
};

inline MIDIBytes messageData(const MIDIStatus& status) {
  return status.data();
}
inline std::string description(const MIDIStatus& status) {
  return status.description();
}

}  // namespace VoradEri
