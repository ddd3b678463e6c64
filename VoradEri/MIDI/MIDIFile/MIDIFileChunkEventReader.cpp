#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEventReader.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDICustomMetaEventType.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackChunk.h"
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

namespace {

// Bytes of a channel message by its status, status byte included.
size_t fullLength(MIDIByte status) {
  const MIDIByte kind = status >> 4;
  return kind == 0xC || kind == 0xD ? 2 : 3;
}

// The bytes of a meta event or SysEx message whose length field starts at
// `lengthField`: as the length says, or what is left when it says more.
size_t lengthByField(const MIDIByte* at, size_t available, size_t lengthField) {
  const auto [read, value] =
      MIDIVariableLengthQuantity::decode(at + lengthField, available - lengthField);
  return static_cast<size_t>(
      std::min<uint64_t>(available, uint64_t{lengthField} + uint64_t(read) + value));
}

}  // namespace

MIDIFileChunkEventReader::MIDIFileChunkEventReader(const MIDIFileTrackChunk& chunk)
    : track_(chunk.rawData.slice(8)) {
  event_.timeFormat = chunk.timeFormat;
  event_.timeDivision = chunk.timeDivision;
}

bool MIDIFileChunkEventReader::next() {
  const MIDIByte* track = track_.data();
  const size_t count = track_.size();
  if (ended_ || position_ >= count) {
    ended_ = true;
    return false;
  }

  const size_t start = position_;
  uint32_t delta = track[start];
  size_t deltaBytes = 1;
  if ((delta & 0x80) != 0) {
    const auto [read, value] = MIDIVariableLengthQuantity::decode(track + start, count - start);
    deltaBytes = size_t(read);
    delta = value;
  }
  position_ += deltaBytes;
  // A delta time with no message after it is no event.
  if (position_ >= count) {
    ended_ = true;
    return false;
  }

  const MIDIByte* rest = track + position_;
  const size_t available = count - position_;
  const MIDIByte current = rest[0];
  std::optional<MIDIStatus> eventRunningStatus;
  size_t length = 0;   // bytes of the message that are there
  size_t advance = 0;  // bytes the message claims
  if (current == 0xFF && available > 2 && midiCustomMetaEventTypeFromRawValue(rest[1])) {
    advance = length = lengthByField(rest, available, 2);
    runningStatus_.reset();
  } else if (current == 0xF0 && available > 2) {
    advance = length = lengthByField(rest, available, 1);
    runningStatus_.reset();
  } else if (auto status = MIDIStatus::fromByte(current)) {
    advance = fullLength(current);
    length = std::min(advance, available);
    runningStatus_ = status;
  } else if (runningStatus_) {
    advance = fullLength(runningStatus_->byte) - 1;
    length = std::min(advance, available);
    eventRunningStatus = runningStatus_;
  } else {
    Log(OSLog::general(), OSLogType::info, "chunkEvents",
        fmt::format("error parsing midi file, byte is {}, processed {} of {}", current, position_,
                    count));
    ended_ = true;
    return false;
  }

  // The delta time and the message stand side by side in the track.
  event_.data.setToSlice(track_, start, deltaBytes + length);
  event_.runningStatus = eventRunningStatus;
  event_.timeOffset = accumulated_;
  accumulated_ += delta;
  deltaTime_ = delta;
  message_ = rest;
  messageSize_ = length;
  position_ += advance;
  return true;
}

}  // namespace VoradEri
