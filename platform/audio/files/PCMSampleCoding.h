#pragma once
// Linear-PCM samples in the byte layout an AudioStreamBasicDescription gives
// (integer of 8 to 32 bits, signed or unsigned 8-bit, 32- or 64-bit float,
// either byte order, interleaved and packed), to and from doubles where an
// integer sample s of b bits is s / 2^(b−1). Pure; safe anywhere.

#include <cstddef>
#include <cstdint>

#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace platform::audio {

struct PCMSampleCoding {
  // True for the layouts this coding handles.
  static bool supports(const AudioStreamBasicDescription& format);
  // `samples` values (frames × channels) from `bytes`.
  static void decode(const AudioStreamBasicDescription& format, const uint8_t* bytes,
                     std::size_t samples, double* out);
  // `samples` values into `bytes`, rounded and clipped to integer ranges.
  static void encode(const AudioStreamBasicDescription& format, const double* values,
                     std::size_t samples, uint8_t* bytes);

  // Integer layouts only (supported and not float): samples as 32-bit
  // left-justified integers (a b-bit sample s is s << (32 − b)) and back,
  // the block road of large conversions. `encodeInt` narrows exactly as
  // `encode` does through doubles: half away from zero, clipped.
  static void decodeInt(const AudioStreamBasicDescription& format, const uint8_t* bytes,
                        std::size_t samples, int32_t* out);
  static void encodeInt(const AudioStreamBasicDescription& format, const int32_t* values,
                        std::size_t samples, uint8_t* bytes);
  // Reverses the byte order of `samples` samples of `width` bytes (2, 3 or
  // 4; others are left as they are) in place.
  static void swapBytes(uint8_t* bytes, std::size_t samples, uint32_t width);
};

// `frames` frames of `from` channels mapped to `to` channels: equal counts
// copy, one channel spreads to all, many to one averages, otherwise channel c
// takes channel c of the source or silence.
void mapChannels(const double* in, uint32_t from, double* out, uint32_t to, std::size_t frames);

}  // namespace platform::audio
