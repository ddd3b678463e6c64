#pragma once
// Builders of Standard MIDI File bytes for tests.

#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace midifiletest {

using VoradEri::MIDIBytes;

inline MIDIBytes chunk(const std::string& type, const MIDIBytes& data) {
  MIDIBytes out(type.begin(), type.end());
  const auto n = static_cast<uint32_t>(data.size());
  out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline MIDIBytes header(int format, int trackCount, uint16_t division) {
  return chunk("MThd", {0, static_cast<uint8_t>(format), 0, static_cast<uint8_t>(trackCount),
                        static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
}

inline MIDIBytes track(const MIDIBytes& events) {
  return chunk("MTrk", events);
}

inline MIDIBytes join(std::initializer_list<MIDIBytes> parts) {
  MIDIBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Track events of a small tune: tempo track and one melody on channel 1.
inline const MIDIBytes tempoEvents = {0x00, 0xFF, 0x03, 0x05, 'T',  'e',  'm',
                                      'p',  'o',  0x00, 0xFF, 0x51, 0x03, 0x07,
                                      0xA1, 0x20, 0x83, 0x60, 0xFF, 0x2F, 0x00};
// Notes 60 (beat 0-1) and 67 (beat 1-2) at 480 ticks per beat; end at beat 2.
inline const MIDIBytes melodyEvents = {0x00, 0xFF, 0x03, 0x03, 'M',  'e',  'l',  0x00, 0x90, 0x3C,
                                       0x64, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x43, 0x64,
                                       0x83, 0x60, 0x43, 0x00, 0x00, 0xFF, 0x2F, 0x00};

inline MIDIBytes tuneFile(uint16_t division = 480) {
  return join({header(1, 2, division), track(tempoEvents), track(melodyEvents)});
}

}  // namespace midifiletest
