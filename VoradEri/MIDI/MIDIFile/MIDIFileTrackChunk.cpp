#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackChunk.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDIByteUtilities.h"
#include "VoradEri/MIDI/MIDICustomMetaEvent.h"
#include "VoradEri/MIDI/MIDISysExMessage.h"
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

namespace {

// Bytes of a channel message by its status, with the status byte (full) or
// without it (running status).
size_t fullLength(MIDIByte status) {
  const MIDIByte kind = highNibble(status);
  return kind == 0xC || kind == 0xD ? 2 : 3;
}

// The bytes of the meta or SysEx message at `at`. Its reader reads only
// the bytes of their own message, so handing them that much (rather than the
// whole rest of the track) gives the same result without copying the rest of
// the track for every event.
MIDIBytes messageBytes(const MIDIByte* at, size_t available, size_t lengthFieldOffset) {
  const auto [read, value] =
      MIDIVariableLengthQuantity::decode(at + lengthFieldOffset, available - lengthFieldOffset);
  // The readers refuse fewer than three bytes, whatever the length says.
  const uint64_t wanted = std::max<uint64_t>(3, lengthFieldOffset + size_t(read) + value);
  const size_t keep = std::min<uint64_t>(available, wanted);
  return MIDIBytes(at, at + keep);
}

}  // namespace

std::optional<MIDIFileTrackChunk> MIDIFileTrackChunk::fromData(const MIDIBytes& data,
                                                               size_t offset) {
  return fromData(data, offset, MIDITimeFormat::ticksPerBeat, 480);
}

std::optional<MIDIFileTrackChunk> MIDIFileTrackChunk::fromData(const MIDIBytes& data, size_t offset,
                                                               MIDITimeFormat timeFormat,
                                                               int timeDivision) {
  auto raw = candidate(data, offset, MIDIFileChunkType::track);
  if (!raw) return std::nullopt;
  return MIDIFileTrackChunk{{std::move(*raw)}, timeFormat, timeDivision};
}

std::vector<MIDIFileChunkEvent> MIDIFileTrackChunk::chunkEvents() const {
  std::vector<MIDIFileChunkEvent> events;
  const MIDIByte* track = rawData.data() + std::min<size_t>(8, rawData.size());
  const size_t count = rawData.size() - std::min<size_t>(8, rawData.size());
  size_t position = 0;
  std::optional<std::pair<MIDIBytes, uint32_t>> pendingDelta;
  std::optional<MIDIStatus> runningStatus;
  int64_t accumulated = 0;

  while (position < count) {
    const MIDIByte* rest = track + position;
    const size_t available = count - position;
    const MIDIByte current = rest[0];
    if (!pendingDelta) {
      const auto [read, value] = MIDIVariableLengthQuantity::decode(rest, available);
      pendingDelta.emplace(MIDIBytes(rest, rest + read), value);
      position += size_t(read);
      continue;
    }

    MIDIBytes message;
    std::optional<MIDIStatus> eventRunningStatus;
    size_t advance = 0;
    std::optional<MIDICustomMetaEvent> meta;
    std::optional<MIDISysExMessage> sysEx;
    if (current == 0xFF && available > 2) {
      meta = MIDICustomMetaEvent::fromData(messageBytes(rest, available, 2));
    }
    if (!meta && current == 0xF0 && available > 2) {
      sysEx = MIDISysExMessage::fromBytes(messageBytes(rest, available, 1));
    }
    if (meta || sysEx) {
      message = meta ? meta->data() : sysEx->data;
      advance = message.size();
      runningStatus.reset();
    } else if (auto status = MIDIStatus::fromByte(current)) {
      advance = fullLength(current);
      message.assign(rest, rest + std::min(advance, available));
      runningStatus = status;
    } else if (runningStatus) {
      advance = fullLength(runningStatus->byte) - 1;
      message.assign(rest, rest + std::min(advance, available));
      eventRunningStatus = runningStatus;
    } else {
      Log(OSLog::general(), OSLogType::info, "chunkEvents",
          fmt::format("error parsing midi file, byte is {}, processed {} of {}", current, position,
                      count));
      return events;
    }

    MIDIBytes data = std::move(pendingDelta->first);
    data.insert(data.end(), message.begin(), message.end());
    events.push_back({std::move(data), timeFormat, timeDivision, eventRunningStatus, accumulated});
    accumulated += pendingDelta->second;
    pendingDelta.reset();
    position += advance;
  }
  return events;
}

}  // namespace VoradEri
