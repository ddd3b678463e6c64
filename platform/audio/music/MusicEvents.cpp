/*
 * Packs meta, raw and user data into length-prefixed records, unpacks them again, and tells
 * whether event bytes are well formed for their type. Both writers go through one builder, and
 * both readers compare the stored length with the bytes at hand before they copy. The readers
 * accept extra bytes after the data, while the validity check wants the sizes to agree exactly.
 */
#include "platform/audio/music/MusicEvents.h"

#include <cmath>

namespace platform::audio {

namespace {

uint32_t lengthAt(const uint8_t* bytes) {
  uint32_t length;
  std::memcpy(&length, bytes, sizeof length);
  return length;
}

std::vector<uint8_t> lengthPrefixed(size_t headerSize, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes(headerSize + data.size());
  const auto length = static_cast<uint32_t>(data.size());
  // The length fills the last four bytes of the header: offset 4 of a meta event's 8, offset 0 of
  // raw data's 4. Header bytes before it stay zero from the vector's construction.
  std::memcpy(bytes.data() + headerSize - sizeof length, &length, sizeof length);
  if (!data.empty()) std::memcpy(bytes.data() + headerSize, data.data(), data.size());
  return bytes;
}

}  // namespace

std::vector<uint8_t> MIDIMetaEventBytes(const MIDIMetaEvent& event) {
  auto bytes = lengthPrefixed(kMIDIMetaEventHeaderSize, event.data);
  bytes[0] = event.metaEventType;
  return bytes;
}

std::vector<uint8_t> MIDIRawDataBytes(const std::vector<uint8_t>& data) {
  return lengthPrefixed(kMIDIRawDataHeaderSize, data);
}

bool MIDIMetaEventFromBytes(const void* data, uint32_t size, MIDIMetaEvent* out) {
  if (data == nullptr || size < kMIDIMetaEventHeaderSize) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t length = lengthAt(bytes + 4);
  // The check above keeps this subtraction from wrapping below zero. With 11 bytes a length of 3
  // passes and 4 fails, before `out` is touched.
  if (size - kMIDIMetaEventHeaderSize < length) return false;
  out->metaEventType = bytes[0];
  out->data.assign(bytes + kMIDIMetaEventHeaderSize, bytes + kMIDIMetaEventHeaderSize + length);
  return true;
}

bool MIDIRawDataFromBytes(const void* data, uint32_t size, std::vector<uint8_t>* out) {
  if (data == nullptr || size < kMIDIRawDataHeaderSize) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t length = lengthAt(bytes);
  if (size - kMIDIRawDataHeaderSize < length) return false;
  out->assign(bytes + kMIDIRawDataHeaderSize, bytes + kMIDIRawDataHeaderSize + length);
  return true;
}

bool MusicEventDataIsValid(MusicEventType type, const std::vector<uint8_t>& bytes) {
  switch (type) {
    case kMusicEventType_MIDINoteMessage: {
      if (bytes.size() != sizeof(MIDINoteMessage)) return false;
      // A note that never ends, or ends before it begins, has no place in time.
      const float duration = MusicEventRecord<MIDINoteMessage>(bytes.data()).duration;
      // A NaN duration fails the first comparison, so it is refused too.
      return duration >= 0 && !std::isinf(duration);
    }
    case kMusicEventType_MIDIChannelMessage:
      return bytes.size() == sizeof(MIDIChannelMessage);
    case kMusicEventType_ExtendedTempo: {
      if (bytes.size() != sizeof(ExtendedTempoEvent)) return false;
      const double bpm = MusicEventRecord<ExtendedTempoEvent>(bytes.data()).bpm;
      // A tempo of 0 or less would stop time or run it backwards.
      return bpm > 0 && bpm < 1e9;
    }
    case kMusicEventType_Meta:
      // The size test comes first because the length is read from bytes 4 to 7.
      return bytes.size() >= kMIDIMetaEventHeaderSize &&
             lengthAt(bytes.data() + 4) == bytes.size() - kMIDIMetaEventHeaderSize;
    case kMusicEventType_MIDIRawData:
    case kMusicEventType_User:
      return bytes.size() >= kMIDIRawDataHeaderSize &&
             lengthAt(bytes.data()) == bytes.size() - kMIDIRawDataHeaderSize;
    default:
      return false;
  }
}

}  // namespace platform::audio
