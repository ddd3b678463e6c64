#pragma once
// MIDI note numbers and frequencies, with A4 (note 69) at `aRef` hertz and
// twelve notes to the octave.

#include <cstdint>

namespace VoradEri {

// aRef × 2^((note − 69) / 12)
float noteToFrequency(int note, float aRef);
float noteToFrequency(float note, float aRef);
float noteToFrequency(uint8_t note, float aRef);

// 12 × log2(frequency / aRef) + 69
float frequencyToNote(int frequency, float aRef);
float frequencyToNote(float frequency, float aRef);

}  // namespace VoradEri
