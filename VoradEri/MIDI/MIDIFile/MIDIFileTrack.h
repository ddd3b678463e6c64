#pragma once
// One track of a MIDI file and its views: all events as MIDIEvents, the
// channel-voice events alone, the meta events with their positions, the
// track's name and its length in beats. Everything is computed from the
// chunk's bytes on each call; nothing is cached.
//
// The three event views are sequences (MIDIFileEventSequence) read from the
// track's bytes while they are iterated, so walking a track of any length
// holds one event at a time; each converts to a std::vector of its events.

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDICustomMetaEvent.h"
#include "VoradEri/MIDI/MIDIEvent.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileEventSequence.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackChunk.h"

namespace VoradEri {

namespace midiFileTrackSteps {
bool nextEvent(MIDIFileChunkEventReader& reader, std::optional<MIDIEvent>& event);
bool nextChannelEvent(MIDIFileChunkEventReader& reader, std::optional<MIDIEvent>& event);
bool nextMetaEvent(MIDIFileChunkEventReader& reader, std::optional<MIDICustomMetaEvent>& event);
}  // namespace midiFileTrackSteps

using MIDIFileEvents = MIDIFileEventSequence<MIDIEvent, midiFileTrackSteps::nextEvent>;
using MIDIFileChannelEvents =
    MIDIFileEventSequence<MIDIEvent, midiFileTrackSteps::nextChannelEvent>;
using MIDIFileMetaEvents =
    MIDIFileEventSequence<MIDICustomMetaEvent, midiFileTrackSteps::nextMetaEvent>;

struct MIDIFileTrack {
  MIDIFileTrackChunk chunk;

  // Every event but the meta events and empty messages, in file order.
  MIDIFileEvents events() const { return MIDIFileEvents(chunk); }
  // The members of `events` that start with a channel status (80-EF).
  MIDIFileChannelEvents channelEvents() const { return MIDIFileChannelEvents(chunk); }
  // The meta events, with their positions in beats for ticks per beat.
  MIDIFileMetaEvents metaEvents() const { return MIDIFileMetaEvents(chunk); }
  // The text of the first track-name event; none without one, or when it is
  // not valid UTF-8.
  std::optional<std::string> name() const;
  // The position of the last meta event (normally the end of track); 0 when
  // there is none or it has no position.
  double length() const;
};

}  // namespace VoradEri
