#include "VoradEri/MIDI/MIDIEvent.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDICustomMetaEvent.h"
#include "VoradEri/MIDI/MIDIPacketParsing.h"
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

namespace {

std::string byteList(const MIDIBytes& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

// Bytes a message needs by its status (0: not known from the status alone).
size_t statusLength(MIDIByte s) {
  if (s >= 0x80 && s < 0xF0) return (s >> 4) == 0xC || (s >> 4) == 0xD ? 2 : 3;
  switch (s) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
      return 1;
    default:
      return 0;
  }
}

// init(data:timeStamp:) outside a SysEx gathering, of `status` (when there is
// one) followed by `size` bytes, into `data`, reusing its storage.
void decodeMessage(MIDIBytes& data, std::optional<MIDIByte> status, const MIDIByte* bytes,
                   size_t size) {
  data.clear();
  if (!status && size == 0) return;
  const MIDIByte b = status ? *status : bytes[0];
  if (b >= 0x80 && b < 0xF0) {
    if (status) data.push_back(*status);
    data.insert(data.end(), bytes, bytes + size);
    for (size_t i = 1; i < data.size(); ++i) data[i] &= 0x7F;
  } else if (midiSystemCommandFromRawValue(b)) {
    if (status) data.push_back(*status);
    data.insert(data.end(), bytes, bytes + size);
  } else if (auto meta = midiCustomMetaEventTypeFromRawValue(b)) {
    Log(OSLog::midi(), OSLogType::info, "init(data:timeStamp:)",
        "is meta event " + VoradEri::description(*meta));
  }
}

}  // namespace

bool isUsableStatus(MIDIByte b) {
  if (b >= 0x80 && b < 0xF0) return true;
  return b >= 0xF0 && b != 0xFF && ((0x5DCF >> (b - 0xF0)) & 1) != 0;
}

MIDIEvent MIDIEvent::decode(const MIDIBytes& bytes, std::optional<MIDITimeStamp> timeStamp,
                            bool gatheringSysEx) {
  MIDIEvent event;
  event.timeStamp = timeStamp;
  if (gatheringSysEx) {
    auto end = std::find(bytes.begin(), bytes.end(), MIDIByte{0xF7});
    if (end != bytes.end()) event.data.assign(bytes.begin(), end + 1);
    return event;
  }
  decodeMessage(event.data, std::nullopt, bytes.data(), bytes.size());
  return event;
}

MIDIEvent::MIDIEvent(const MIDIBytes& bytes, std::optional<MIDITimeStamp> timeStamp)
    : MIDIEvent(decode(bytes, timeStamp, MIDI::sharedInstance()->isReceivingSysEx())) {}

MIDIEvent MIDIEvent::fromPacket(const platform::coremidi::MIDIPacket* packet) {
  const auto p = detail::packetBytes(packet);
  const MIDIByte d0 = p.at(0), d1 = p.at(1), d2 = p.at(2);
  MIDIEvent event;
  if (d0 < 0xF0) {
    event.data = {d0, d1, d2};
  } else if (d0 == 0xF0) {
    size_t resume = 0;
    return detail::beginSysEx(p, 0, resume);
  } else if (d0 == 0xF1 || d0 == 0xF3) {
    event.data = {d0, d1};
  } else if (d0 == 0xF2) {
    event.data = {d0, d1, d2};
  } else if (statusLength(d0) == 1) {
    event.data = {d0};
  }
  event.timeStamp = p.timeStamp;
  return event;
}

std::optional<MIDIEvent> MIDIEvent::fromContinuationPacket(
    const platform::coremidi::MIDIPacket* packet) {
  size_t resume = 0;
  return detail::continueSysEx(detail::packetBytes(packet), 0, resume);
}

std::optional<MIDIEvent> MIDIEvent::fromFileEvent(const MIDIFileChunkEvent& fileEvent) {
  MIDIEvent event;
  if (!readFileEvent(fileEvent, event)) return std::nullopt;
  return event;
}

bool MIDIEvent::readFileEvent(const MIDIFileChunkEvent& fileEvent, MIDIEvent& event) {
  const MIDIByte* bytes = fileEvent.data.data();
  const size_t size = fileEvent.data.size();
  // Nearly every delta time is one byte.
  uint32_t deltaTime = 0;
  size_t read = 0;
  if (size > 0 && (bytes[0] & 0x80) == 0) {
    deltaTime = bytes[0];
    read = 1;
  } else {
    const auto decoded = MIDIVariableLengthQuantity::decode(bytes, size);
    read = static_cast<size_t>(decoded.first);
    deltaTime = decoded.second;
  }
  std::optional<MIDIByte> status;
  if (fileEvent.runningStatus) status = fileEvent.runningStatus->byte;
  const MIDIByte* message = bytes + read;
  const size_t messageSize = size - read;
  const MIDIByte first = status ? *status : messageSize > 0 ? message[0] : MIDIByte{0};
  if ((!status && messageSize == 0) || first == 0xFF) return false;
  decodeMessage(event.data, status, message, messageSize);
  event.positionInBeats.reset();
  if (fileEvent.timeFormat == MIDITimeFormat::ticksPerBeat && fileEvent.timeDivision > 0) {
    event.positionInBeats = (static_cast<double>(deltaTime) + fileEvent.timeOffset) /
                            static_cast<double>(fileEvent.timeDivision);
  }
  event.offset.reset();
  event.timeStamp.reset();
  return true;
}

std::vector<MIDIEvent> MIDIEvent::events(const platform::coremidi::MIDIPacketList* packetList) {
  std::vector<MIDIEvent> result;
  for (const auto* packet : packets(packetList)) result.push_back(fromPacket(packet));
  return result;
}

std::vector<MIDIEvent> MIDIEvent::eventsFromTimestampedPacket(const MIDIBytes& packet) {
  std::vector<MIDIEvent> result;
  if (packet.size() < 3 || (packet[1] & 0x80) == 0) return result;
  std::vector<MIDIBytes> messages;
  MIDIBytes current;
  MIDIByte runningStatus = 0;
  bool timestampNext = false;
  for (size_t i = 2; i < packet.size(); ++i) {
    const MIDIByte b = packet[i];
    if ((b & 0x80) != 0 && timestampNext) {
      timestampNext = false;
      continue;
    }
    if ((b & 0x80) != 0) {
      runningStatus = b;
    } else if (current.empty()) {
      current.push_back(runningStatus);
    }
    current.push_back(b);
    // One- and two-byte messages end by their status's length, not at a third byte.
    const size_t needed = statusLength(current[0]);
    if ((current.size() == 3 && runningStatus != 0xF0) || b == 0xF7 ||
        (needed != 0 && current.size() == needed && current[0] != 0xF0)) {
      messages.push_back(std::move(current));
      current.clear();
      timestampNext = true;
    }
  }
  for (const auto& m : messages) result.emplace_back(m);
  return result;
}

MIDIEvent MIDIEvent::fromCommand(MIDISystemCommand command, MIDIByte byte1,
                                 std::optional<MIDIByte> byte2) {
  MIDIEvent event;
  event.data = {rawValue(command), byte1};
  if (byte2) event.data.push_back(*byte2);
  return event;
}

// The convenience constructors build a message the caller means whole, so a
// live input that is gathering SysEx never empties it.
MIDIEvent MIDIEvent::noteOn(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel) {
  return decode({static_cast<MIDIByte>(0x90 + channel), noteNumber, velocity}, std::nullopt, false);
}

MIDIEvent MIDIEvent::noteOff(MIDINoteNumber noteNumber, MIDIVelocity velocity,
                             MIDIChannel channel) {
  return decode({static_cast<MIDIByte>(0x80 + channel), noteNumber, velocity}, std::nullopt, false);
}

MIDIEvent MIDIEvent::programChange(MIDIByte program, MIDIChannel channel) {
  return decode({static_cast<MIDIByte>(0xC0 + channel), program}, std::nullopt, false);
}

MIDIEvent MIDIEvent::controllerChange(MIDIByte controller, MIDIByte value, MIDIChannel channel) {
  return decode({static_cast<MIDIByte>(0xB0 + channel), controller, value}, std::nullopt, false);
}

std::optional<MIDIStatus> MIDIEvent::status() const {
  if (data.empty()) return std::nullopt;
  return MIDIStatus::fromByte(data[0]);
}

std::optional<MIDISystemCommand> MIDIEvent::command() const {
  if (data.empty() || data[0] == 0xFF) return std::nullopt;
  return midiSystemCommandFromRawValue(data[0]);
}

std::optional<MIDIChannel> MIDIEvent::channel() const {
  if (auto s = status()) return s->channel();
  return std::nullopt;
}

std::optional<MIDINoteNumber> MIDIEvent::noteNumber() const {
  auto s = status();
  if (!s || data.size() < 2) return std::nullopt;
  if (s->type() != MIDIStatusType::noteOff && s->type() != MIDIStatusType::noteOn) {
    return std::nullopt;
  }
  return data[1];
}

std::optional<MIDIWord> MIDIEvent::pitchbendAmount() const {
  auto s = status();
  if (!s || s->type() != MIDIStatusType::pitchWheel || data.size() < 3) return std::nullopt;
  return static_cast<MIDIWord>(data[2] * 128 + data[1]);
}

std::vector<MIDIBytes> MIDIEvent::dataChunks() const {
  std::vector<MIDIBytes> chunks;
  for (size_t i = 0; i < data.size(); i += 256) {
    chunks.emplace_back(data.begin() + i, data.begin() + std::min(i + 256, data.size()));
  }
  if (data.size() % 256 == 0) chunks.emplace_back();
  return chunks;
}

std::string MIDIEvent::description() const {
  if (auto s = status()) return s->description() + " - " + byteList(data);
  if (auto c = command()) return VoradEri::description(*c) + " - " + byteList(data);
  if (auto meta = MIDICustomMetaEvent::fromData(data)) {
    return meta->description() + " - " + byteList(data);
  }
  return "Unhandled event " + byteList(data);
}

}  // namespace VoradEri
