#pragma once
// Told of musical positions by a MIDIClockListener, on the thread that
// delivers MIDI input; every operation does nothing unless overridden. Two
// observers are equal when they are the same object.

#include <cstdint>

namespace VoradEri {

class MIDIBeatObserver {
 public:
  virtual ~MIDIBeatObserver() = default;
  // On Start (false) and Continue (true), before any beat.
  virtual void clockStartReceived(bool /*isContinue*/) {}
  // At the first quarter-note beat after a Start or Continue.
  virtual void firstBeatAfterStart(bool /*isContinue*/) {}
  virtual void clockStopReceived() {}
  // At the first clock of every song-position beat (a sixteenth), while
  // playing.
  virtual void sppBeatCounted(uint64_t /*sppMIDIBeatCounter*/) {}
  // On every clock, playing or not.
  virtual void clockQuantumReceived(uint64_t /*timeStamp*/, uint8_t /*quarterNote*/,
                                    uint64_t /*sppBeat*/, uint64_t /*quantum*/) {}
  // At every quarter-note beat (1 to 4), while playing.
  virtual void quarterNoteBeatCounted(uint8_t /*fourCount*/) {}
};

}  // namespace VoradEri
