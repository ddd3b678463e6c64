/*
 * Converts between MIDI notes and frequencies in single precision; the integer overloads forward
 * to the float ones. With aRef 440, note 57 gives 220 Hz, and 880 Hz gives note 81.
 */
#include "VoradEri/Internals/Utilities/NoteFrequency.h"

#include <cmath>

namespace VoradEri {

float noteToFrequency(float note, float aRef) {
  return aRef * std::pow(2.0f, (note - 69.0f) / 12.0f);
}
float noteToFrequency(int note, float aRef) {
  return noteToFrequency(static_cast<float>(note), aRef);
}
float noteToFrequency(uint8_t note, float aRef) {
  return noteToFrequency(static_cast<float>(note), aRef);
}

float frequencyToNote(float frequency, float aRef) {
  return 12.0f * std::log2(frequency / aRef) + 69.0f;
}
float frequencyToNote(int frequency, float aRef) {
  return frequencyToNote(static_cast<float>(frequency), aRef);
}

}  // namespace VoradEri
