#include "VoradEri/MIDI/MIDIFile/MIDIFileTrack.h"

namespace VoradEri {

namespace midiFileTrackSteps {

bool nextEvent(MIDIFileChunkEventReader& reader, std::optional<MIDIEvent>& event) {
  if (!event) event.emplace();
  while (reader.next()) {
    if (MIDIEvent::readFileEvent(reader.event(), *event)) return true;
  }
  return false;
}

bool nextChannelEvent(MIDIFileChunkEventReader& reader, std::optional<MIDIEvent>& event) {
  while (nextEvent(reader, event)) {
    if (!event->data.empty() && MIDIStatus::fromByte(event->data[0])) return true;
  }
  return false;
}

bool nextMetaEvent(MIDIFileChunkEventReader& reader, std::optional<MIDICustomMetaEvent>& event) {
  while (reader.next()) {
    // Only a message that starts with FF can be a meta event: one written
    // with running status starts with the status.
    const auto& chunkEvent = reader.event();
    if (chunkEvent.runningStatus || reader.messageSize() == 0 || reader.message()[0] != 0xFF)
      continue;
    auto meta = MIDICustomMetaEvent::fromData(
        MIDIBytes(reader.message(), reader.message() + reader.messageSize()));
    if (!meta) continue;
    if (chunkEvent.timeFormat == MIDITimeFormat::ticksPerBeat) {
      meta->positionInBeats = chunkEvent.positionInBeats();
    }
    event = std::move(meta);
    return true;
  }
  return false;
}

}  // namespace midiFileTrackSteps

std::optional<std::string> MIDIFileTrack::name() const {
  MIDIFileChunkEventReader reader(chunk);
  while (reader.next()) {
    const auto& chunkEvent = reader.event();
    if (chunkEvent.typeByte() != rawValue(MIDICustomMetaEventType::trackName)) continue;
    auto meta = MIDICustomMetaEvent::fromData(chunkEvent.messageData());
    if (!meta) return std::nullopt;
    return meta->text();
  }
  return std::nullopt;
}

double MIDIFileTrack::length() const {
  double position = 0;
  for (const auto& meta : metaEvents()) position = meta.positionInBeats.value_or(0);
  return position;
}

}  // namespace VoradEri
