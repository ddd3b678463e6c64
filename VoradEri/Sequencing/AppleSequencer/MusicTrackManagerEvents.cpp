// Reading a track's raw events and printing them.
#include <string>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDIStatusType.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicEventIterator.h"

namespace VoradEri {

using namespace platform::audio;

namespace {

template <typename Number>
std::string numberText(Number value) {
  std::string text;
  detail::describe(text, value);
  return text;
}

// The debug line of one event; empty for a channel message without a channel status.
std::string debugLine(const AppleMIDIEvent& event) {
  const auto* bytes = static_cast<const uint8_t*>(event.data.get());
  const std::string time = numberText(event.time);
  switch (event.type) {
    case kMusicEventType_MIDINoteMessage: {
      if (event.dataSize < sizeof(MIDINoteMessage)) break;
      const auto note = MusicEventRecord<MIDINoteMessage>(bytes);
      return "MIDI Note @:" + time + " note:" + std::to_string(note.note) +
             " velocity:" + std::to_string(note.velocity) +
             " duration:" + numberText(note.duration) + " channel:" + std::to_string(note.channel);
    }
    case kMusicEventType_Meta: {
      MIDIMetaEvent meta;
      if (!MIDIMetaEventFromBytes(bytes, event.dataSize, &meta)) break;
      // The first data byte, as the record holds it even when the data is empty.
      const uint8_t first =
          event.dataSize > kMIDIMetaEventHeaderSize ? bytes[kMIDIMetaEventHeaderSize] : 0;
      return "MIDI Meta @ " + time + " - size: " + std::to_string(meta.data.size()) +
             " - type: " + std::to_string(meta.metaEventType) + " - data: " + std::to_string(first);
    }
    case kMusicEventType_MIDIChannelMessage: {
      if (event.dataSize < sizeof(MIDIChannelMessage)) break;
      const auto message = MusicEventRecord<MIDIChannelMessage>(bytes);
      if (message.status >= 0xC0 && message.status <= 0xCF) {
        return "MIDI Program Change @ " + time + " - program: " + std::to_string(message.data1) +
               " - channel: " + std::to_string(message.status & 0x0F);
      }
      const auto kind = midiStatusTypeFromRawValue(message.status >> 4);
      if (message.status < 0x80 || message.status >= 0xF0 || !kind) return {};
      return "MIDI Channel Message @" + time + " data1:" + std::to_string(message.data1) +
             " data2:" + std::to_string(message.data2) + " status:" + caseName(*kind);
    }
    default:
      break;
  }
  return "MIDI Event @ " + time;
}

}  // namespace

std::optional<std::vector<AppleMIDIEvent>> MusicTrackManager::getRawEventData(
    std::optional<MusicEventType> type) const {
  const auto track = internalMusicTrack();
  if (!track) {
    Log(OSLog::general(), OSLogType::info, "getRawEventData(ofType:)",
        "debug failed - track doesn't exist");
    return std::nullopt;
  }
  std::vector<AppleMIDIEvent> events;
  MusicEventIterator iterator;
  // A track that takes no iterator has no events to list.
  if (NewMusicEventIterator(track, &iterator) != noErr || !iterator) return events;
  bool hasCurrentEvent = false;
  MusicEventIteratorHasCurrentEvent(iterator, &hasCurrentEvent);
  while (hasCurrentEvent) {
    AppleMIDIEvent event;
    MusicEventIteratorGetEventInfo(iterator, &event.time, &event.type, &event.data,
                                   &event.dataSize);
    if ((!type || event.type == *type) && event.data) events.push_back(std::move(event));
    MusicEventIteratorNextEvent(iterator);
    MusicEventIteratorHasCurrentEvent(iterator, &hasCurrentEvent);
  }
  DisposeMusicEventIterator(iterator);
  return events;
}

std::optional<std::vector<AppleMIDIEvent>> MusicTrackManager::noteData() const {
  return getRawEventData(kMusicEventType_MIDINoteMessage);
}

std::vector<MIDIProgramChangeEvent> MusicTrackManager::programChangeEvents() const {
  std::vector<MIDIProgramChangeEvent> changes;
  const auto events = getRawEventData();
  if (!events) return changes;
  for (const auto& event : *events) {
    if (event.type != kMusicEventType_MIDIChannelMessage ||
        event.dataSize < sizeof(MIDIChannelMessage)) {
      continue;
    }
    const auto message = MusicEventRecord<MIDIChannelMessage>(event.data.get());
    if ((message.status >> 4) == 0xC) {
      changes.push_back({event.time, static_cast<uint8_t>(message.status & 0x0F), message.data1});
    }
  }
  return changes;
}

void MusicTrackManager::debug() const {
  const auto events = getRawEventData();
  if (!events) return;
  for (const auto& event : *events) {
    const std::string line = debugLine(event);
    if (!line.empty()) Log(OSLog::general(), OSLogType::info, "debug()", line);
  }
}

}  // namespace VoradEri
