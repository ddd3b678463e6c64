#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEvent.h"

#include <algorithm>

#include "VoradEri/MIDI/MIDISystemCommand.h"
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

uint32_t MIDIFileChunkEvent::deltaTime() const {
  return MIDIVariableLengthQuantity::decode(data.data(), data.size()).second;
}

MIDIBytes MIDIFileChunkEvent::messageData() const {
  const auto read =
      static_cast<size_t>(MIDIVariableLengthQuantity::decode(data.data(), data.size()).first);
  const size_t prefix = runningStatus ? 1 : 0;
  MIDIBytes message(prefix + data.size() - read);
  if (runningStatus) message[0] = runningStatus->byte;
  std::copy(data.begin() + read, data.end(), message.begin() + static_cast<ptrdiff_t>(prefix));
  return message;
}

std::optional<double> MIDIFileChunkEvent::positionInBeats() const {
  // A division of 0 would put every event at an infinite or undefined beat.
  if (timeFormat != MIDITimeFormat::ticksPerBeat || timeDivision <= 0) return std::nullopt;
  return (static_cast<double>(timeOffset) + deltaTime()) / timeDivision;
}

std::optional<int> MIDIFileChunkEvent::typeByteIndex() const {
  const auto n =
      static_cast<size_t>(MIDIVariableLengthQuantity::decode(data.data(), data.size()).first);
  if (n >= data.size()) return std::nullopt;
  const MIDIByte b = data[n];
  if (b == 0xFF && n + 1 < data.size()) return static_cast<int>(n + 1);
  if (MIDIStatus::fromByte(b) || midiSystemCommandFromRawValue(b)) return static_cast<int>(n);
  return std::nullopt;
}

std::optional<MIDIByte> MIDIFileChunkEvent::typeByte() const {
  if (runningStatus) return runningStatus->byte;
  if (auto index = typeByteIndex()) return data[static_cast<size_t>(*index)];
  return std::nullopt;
}

}  // namespace VoradEri
