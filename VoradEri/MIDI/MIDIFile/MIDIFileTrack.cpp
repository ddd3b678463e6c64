#include "VoradEri/MIDI/MIDIFile/MIDIFileTrack.h"

#include "VoradEri/MIDI/MIDIByteUtilities.h"

namespace VoradEri {

std::vector<MIDIEvent> MIDIFileTrack::events() const {
  std::vector<MIDIEvent> result;
  for (const auto& chunkEvent : chunk.chunkEvents()) {
    if (auto event = MIDIEvent::fromFileEvent(chunkEvent)) result.push_back(std::move(*event));
  }
  return result;
}

std::vector<MIDIEvent> MIDIFileTrack::channelEvents() const {
  std::vector<MIDIEvent> result;
  for (auto& event : events()) {
    if (!event.data.empty() && MIDIStatus::fromByte(event.data[0])) {
      result.push_back(std::move(event));
    }
  }
  return result;
}

std::vector<MIDICustomMetaEvent> MIDIFileTrack::metaEvents() const {
  std::vector<MIDICustomMetaEvent> result;
  for (const auto& chunkEvent : chunk.chunkEvents()) {
    auto meta = MIDICustomMetaEvent::fromData(chunkEvent.messageData());
    if (!meta) continue;
    if (chunkEvent.timeFormat == MIDITimeFormat::ticksPerBeat) {
      meta->positionInBeats = chunkEvent.positionInBeats();
    }
    result.push_back(std::move(*meta));
  }
  return result;
}

std::optional<std::string> MIDIFileTrack::name() const {
  for (const auto& chunkEvent : chunk.chunkEvents()) {
    if (chunkEvent.typeByte() != rawValue(MIDICustomMetaEventType::trackName)) continue;
    auto meta = MIDICustomMetaEvent::fromData(chunkEvent.messageData());
    if (!meta) return std::nullopt;
    return meta->text();
  }
  return std::nullopt;
}

double MIDIFileTrack::length() const {
  const auto meta = metaEvents();
  if (meta.empty()) return 0;
  return meta.back().positionInBeats.value_or(0);
}

}  // namespace VoradEri
