#pragma once
// Guards shared by the effect units' signal processing: a usable sample rate
// whatever the format says, tiny feedback values flushed to zero so decaying
// tails never fall into denormals, and non-finite values kept out of state.

#include <cmath>

namespace platform::audio {

// The rate a unit processes at: `sampleRate` when it is a positive finite
// number, otherwise the standard 44100 Hz (a format of rate 0 must not
// divide by zero).
inline double usableSampleRate(double sampleRate) {
  return std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 44100.0;
}

// A value of a recursive path: denormals and non-finite values become 0.
inline float flushed(float value) {
  return std::isfinite(value) && std::fabs(value) >= 1e-20f ? value : 0.0f;
}
inline double flushed(double value) {
  return std::isfinite(value) && std::fabs(value) >= 1e-30 ? value : 0.0;
}

// `value` limited to lo...hi; a value that is not a number becomes `fallback`.
inline double bounded(double value, double lo, double hi, double fallback) {
  if (std::isnan(value)) return fallback;
  return value < lo ? lo : (value > hi ? hi : value);
}

}  // namespace platform::audio
