#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEvent.h"

#include "VoradEri/MIDI/MIDISystemCommand.h"
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

uint32_t MIDIFileChunkEvent::deltaTime() const {
  return MIDIVariableLengthQuantity::decode(data).second;
}

MIDIBytes MIDIFileChunkEvent::messageData() const {
  const auto read = static_cast<size_t>(MIDIVariableLengthQuantity::decode(data).first);
  // Made whole from the range, then the status put in front: g++ 12 takes
  // the push_back-then-insert road for a read past a one-byte allocation.
  MIDIBytes message(data.begin() + static_cast<ptrdiff_t>(read), data.end());
  if (runningStatus) message.insert(message.begin(), runningStatus->byte);
  return message;
}

std::optional<double> MIDIFileChunkEvent::positionInBeats() const {
  // A division of 0 would put every event at an infinite or undefined beat.
  if (timeFormat != MIDITimeFormat::ticksPerBeat || timeDivision <= 0) return std::nullopt;
  return (static_cast<double>(timeOffset) + deltaTime()) / timeDivision;
}

std::optional<int> MIDIFileChunkEvent::typeByteIndex() const {
  const auto n = static_cast<size_t>(MIDIVariableLengthQuantity::decode(data).first);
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
