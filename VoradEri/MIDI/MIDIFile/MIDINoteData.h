#pragma once
// One note as the sequencer reads and writes it: number, velocity, channel,
// length and start (both from the start of the sequence). Plain data; no
// range is checked.

#include <string>

#include "VoradEri/MIDI/MIDITypes.h"
#include "VoradEri/Sequencing/Duration.h"

namespace VoradEri {

struct MIDINoteData {
  MIDINoteNumber noteNumber = 0;
  MIDIVelocity velocity = 0;
  MIDIChannel channel = 0;
  Duration duration;
  Duration position;

  // Five lines: "note: 60", "velocity: 100", "channel: 0", "duration: 1.0",
  // "position: 0.0" (beats in the shortest form that reads back the same).
  std::string description() const;

  // The sample rates and tempos of the two durations take no part.
  bool operator==(const MIDINoteData& other) const;
};

}  // namespace VoradEri
