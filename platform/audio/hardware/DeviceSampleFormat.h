#pragma once
// The sample formats a sound device may take, and the conversion of the
// engine's 32-bit float samples to and from them. Integer formats clip at
// full scale and round to the nearest step. No allocation: safe on a
// real-time thread.

#include <cstddef>
#include <cstdint>

namespace platform::audio {

enum class DeviceSampleFormat {
  float32,     // little-endian IEEE float
  int32,       // little-endian signed 32-bit
  int24in32,   // signed 24-bit in the low three bytes of a 32-bit word
  int24packed, // signed 24-bit in three bytes
  int16,       // little-endian signed 16-bit
};

// Bytes of one sample.
size_t bytesPerSample(DeviceSampleFormat format);
// `count` samples from `in` into `out` (count × bytesPerSample bytes).
void encodeSamples(const float* in, size_t count, DeviceSampleFormat format, void* out);
// `count` samples of `in` into floats in [-1, 1).
void decodeSamples(const void* in, size_t count, DeviceSampleFormat format, float* out);

}  // namespace platform::audio
