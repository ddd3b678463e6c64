/*
 * Converts samples between float and the byte layouts of sound devices. Encoding scales and clips
 * a float to a signed integer, then stores its low bytes in little-endian order; decoding gathers
 * the bytes, restores the sign and divides by the same scale. Both loops advance by
 * bytesPerSample(), so that size has to agree with the bytes each case reads or writes.
 */
#include "platform/audio/hardware/DeviceSampleFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::audio {

namespace {

// Full scale of a signed integer of `bits` bits; values clip to it.
int64_t toInteger(float sample, int bits) {
  // For 16 bits the scale is 32768: -1.0 gives -32768, while 1.0 gives 32768 and is clipped to
  // 32767. The work is done in double because a float cannot hold every 32-bit integer exactly.
  const double scale = static_cast<double>(int64_t{1} << (bits - 1));
  // NaN plays as silence rather than as full scale.
  const double value = std::isnan(sample) ? 0.0 : std::nearbyint(double(sample) * scale);
  return static_cast<int64_t>(std::clamp(value, -scale, scale - 1));
}

float fromInteger(int64_t value, int bits) {
  return static_cast<float>(double(value) / double(int64_t{1} << (bits - 1)));
}

void putLittle(uint8_t* out, int64_t value, int bytes) {
  // Shifting the unsigned form keeps the two's complement bytes: -2 in two bytes is FE FF.
  for (int b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(uint64_t(value) >> (8 * b));
}

int64_t getLittle(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int b = 0; b < bytes; ++b) value |= uint64_t(in[b]) << (8 * b);
  const int bits = 8 * bytes;
  // Sign-extend from the top bit of the stored bytes.
  if (bits < 64 && (value >> (bits - 1)) & 1) value |= ~uint64_t{0} << bits;
  return static_cast<int64_t>(value);
}

}  // namespace

size_t bytesPerSample(DeviceSampleFormat format) {
  switch (format) {
    case DeviceSampleFormat::float32:
    case DeviceSampleFormat::int32:
    case DeviceSampleFormat::int24in32:
      return 4;
    case DeviceSampleFormat::int24packed:
      return 3;
    case DeviceSampleFormat::int16:
      return 2;
  }
  return 4;
}

void encodeSamples(const float* in, size_t count, DeviceSampleFormat format, void* out) {
  auto* bytes = static_cast<uint8_t*>(out);
  const size_t step = bytesPerSample(format);
  for (size_t i = 0; i < count; ++i, bytes += step) {
    switch (format) {
      case DeviceSampleFormat::float32:
        std::memcpy(bytes, &in[i], 4);  // this machine is little-endian, as the format
        break;
      case DeviceSampleFormat::int32:
        putLittle(bytes, toInteger(in[i], 32), 4);
        break;
      case DeviceSampleFormat::int24in32:
        // Clipped to 24 bits but stored as four bytes, so the padding byte carries the sign.
        putLittle(bytes, toInteger(in[i], 24), 4);
        break;
      case DeviceSampleFormat::int24packed:
        putLittle(bytes, toInteger(in[i], 24), 3);
        break;
      case DeviceSampleFormat::int16:
        putLittle(bytes, toInteger(in[i], 16), 2);
        break;
    }
  }
}

void decodeSamples(const void* in, size_t count, DeviceSampleFormat format, float* out) {
  const auto* bytes = static_cast<const uint8_t*>(in);
  const size_t step = bytesPerSample(format);
  for (size_t i = 0; i < count; ++i, bytes += step) {
    switch (format) {
      case DeviceSampleFormat::float32:
        std::memcpy(&out[i], bytes, 4);
        break;
      case DeviceSampleFormat::int32:
        out[i] = fromInteger(getLittle(bytes, 4), 32);
        break;
      case DeviceSampleFormat::int24in32:
        // The top byte is padding: take the low 24 bits, sign-extended.
        out[i] = fromInteger(getLittle(bytes, 3), 24);
        break;
      case DeviceSampleFormat::int24packed:
        out[i] = fromInteger(getLittle(bytes, 3), 24);
        break;
      case DeviceSampleFormat::int16:
        out[i] = fromInteger(getLittle(bytes, 2), 16);
        break;
    }
  }
}

}  // namespace platform::audio
