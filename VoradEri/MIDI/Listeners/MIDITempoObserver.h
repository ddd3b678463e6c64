#pragma once
// Told by a MIDITempoListener when an incoming clock starts and stops and when
// its tempo text changes; every operation does nothing unless overridden. Two
// observers are equal when they are the same object.

#include <string>

namespace VoradEri {

class MIDITempoObserver {
 public:
  virtual ~MIDITempoObserver() = default;
  // At the first clock after a time without one (MIDI thread).
  virtual void incomingClockStarted() {}
  // When the tempo listener is made (its creator's thread) and when the
  // incoming clock has stopped (main thread).
  virtual void midiClockLeaderEnabled() {}
  // When the tempo's "%3.2f" text changes (MIDI thread).
  virtual void tempoChanged(double /*bpm*/, const std::string& /*label*/) {}
};

}  // namespace VoradEri
