#pragma once
// The first track of a format-1 file, which carries the tempo map: the track
// with the bytes of its first set-tempo event (FF 51 03 and three bytes of
// microseconds per quarter note).

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDIFile/MIDIFileTrack.h"

namespace VoradEri {

struct MIDIFileTempoTrack {
  MIDIFileTrack track;
  MIDIBytes tempoData;

  // None when the track holds no set-tempo event.
  static std::optional<MIDIFileTempoTrack> fromTrackChunk(const MIDIFileTrackChunk& trackChunk);

  // Beats per minute, to four decimals: 60,000,000 / microseconds per quarter
  // note. 120 when the event carries no tempo bytes or a tempo of 0 (which no
  // file can mean: it would be an infinite tempo).
  float tempo() const;
  double length() const { return track.length(); }
  std::optional<std::string> name() const { return track.name(); }
  MIDIFileEvents events() const { return track.events(); }
  MIDIFileMetaEvents metaEvents() const { return track.metaEvents(); }
};

}  // namespace VoradEri
