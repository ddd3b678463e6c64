#pragma once
// One note of a track's note map: when it starts and ends, and its number.
// Shared by reference (std::shared_ptr) between the map's readers.

namespace VoradEri {

class MIDINoteDuration {
 public:
  // `noteDuration` is end - start; `noteNumberMap` and `noteRange` start at 0.
  MIDINoteDuration(double noteStartTime, double noteEndTime, int noteNumber)
      : noteStartTime(noteStartTime),
        noteEndTime(noteEndTime),
        noteDuration(noteEndTime - noteStartTime),
        noteNumber(noteNumber) {}
  virtual ~MIDINoteDuration() = default;

  double noteStartTime;
  double noteEndTime;
  double noteDuration;
  int noteNumber;
  int noteNumberMap = 0;  // kept for displays; nothing sets it
  int noteRange = 0;      // kept for displays; nothing sets it
};

}  // namespace VoradEri
