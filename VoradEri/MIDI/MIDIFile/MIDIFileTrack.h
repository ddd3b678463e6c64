#pragma once
// One track of a MIDI file and its views: all events as MIDIEvents, the
// channel-voice events alone, the meta events with their positions, the
// track's name and its length in beats. Everything is computed from the
// chunk's bytes on each call; nothing is cached.

#include <optional>
#include <string>
#include <vector>

#include "VoradEri/MIDI/MIDICustomMetaEvent.h"
#include "VoradEri/MIDI/MIDIEvent.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackChunk.h"

namespace VoradEri {

struct MIDIFileTrack {
  MIDIFileTrackChunk chunk;

  // Every event but the meta events and empty messages, in file order.
  std::vector<MIDIEvent> events() const;
  // The members of `events` that start with a channel status (80-EF).
  std::vector<MIDIEvent> channelEvents() const;
  // The meta events, with their positions in beats for ticks per beat.
  std::vector<MIDICustomMetaEvent> metaEvents() const;
  // The text of the first track-name event; none without one, or when it is
  // not valid UTF-8.
  std::optional<std::string> name() const;
  // The position of the last meta event (normally the end of track); 0 when
  // there is none or it has no position.
  double length() const;
};

}  // namespace VoradEri
