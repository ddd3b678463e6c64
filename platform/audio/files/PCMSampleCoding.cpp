/*
 * Converts packed interleaved PCM between file bytes and either doubles or left-justified 32-bit
 * integers, and remaps channel counts. decode() and encode() take one sample at a time through a
 * 64-bit raw value. decodeInt() and encodeInt() choose a template by depth and byte order, run
 * blocks of 16 samples and finish the rest singly. The converters do not check the layout
 * themselves, so a caller has to ask supports() first.
 */
#include "platform/audio/files/PCMSampleCoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace platform::audio {

bool PCMSampleCoding::supports(const AudioStreamBasicDescription& f) {
  if (!f.isLinearPCM() || f.isNonInterleaved() || f.mChannelsPerFrame == 0) return false;
  if (f.mBitsPerChannel == 0 || f.mBitsPerChannel % 8 != 0) return false;
  // Refuses padded samples: 24-bit stereo must take 6 bytes a frame, not 8, because the converters
  // step by the sample's own width.
  if (f.mBytesPerFrame != f.mBitsPerChannel / 8 * f.mChannelsPerFrame) return false;
  if (f.isFloat()) return f.mBitsPerChannel == 32 || f.mBitsPerChannel == 64;
  // Unsigned samples pass at 8 bits only, as the unsigned paths use a fixed bias of 128.
  return f.mBitsPerChannel <= 32 && (f.isSignedInteger() || f.mBitsPerChannel == 8);
}

void PCMSampleCoding::decode(const AudioStreamBasicDescription& f, const uint8_t* bytes,
                             std::size_t samples, double* out) {
  const std::size_t width = f.mBitsPerChannel / 8;
  const bool big = f.isBigEndian();
  for (std::size_t i = 0; i < samples; ++i) {
    const uint8_t* p = bytes + i * width;
    uint64_t raw = 0;
    // Goes from the most significant byte down, whatever the host's order. For the little-endian
    // 16-bit bytes 34 12, b = 0 picks p[1] = 0x12 and shifts it up by 8, then b = 1 adds 0x34,
    // giving 0x1234.
    for (std::size_t b = 0; b < width; ++b)
      raw |= uint64_t{p[big ? b : width - 1 - b]} << (8 * (width - 1 - b));
    if (f.isFloat()) {
      if (width == 4) {
        uint32_t bits32 = static_cast<uint32_t>(raw);
        float value;
        std::memcpy(&value, &bits32, 4);
        out[i] = value;
      } else {
        double value;
        std::memcpy(&value, &raw, 8);
        out[i] = value;
      }
    } else if (!f.isSignedInteger()) {
      // Byte 0 gives -1, 128 gives 0 and 255 gives 127/128.
      out[i] = (static_cast<double>(raw) - 128.0) / 128.0;
    } else {
      // Extends the sign: the sample's top bit moves to bit 63 and the arithmetic shift back
      // copies it down. A 16-bit 0xFFFF becomes -1 and so -1/32768.
      const int shift = 64 - static_cast<int>(f.mBitsPerChannel);
      const int64_t value = static_cast<int64_t>(raw << shift) >> shift;
      out[i] = std::ldexp(static_cast<double>(value), -static_cast<int>(f.mBitsPerChannel - 1));
    }
  }
}

void PCMSampleCoding::encode(const AudioStreamBasicDescription& f, const double* values,
                             std::size_t samples, uint8_t* bytes) {
  const std::size_t width = f.mBitsPerChannel / 8;
  const bool big = f.isBigEndian();
  const double scale = std::ldexp(1.0, static_cast<int>(f.mBitsPerChannel) - 1);
  for (std::size_t i = 0; i < samples; ++i) {
    // Not-a-number becomes silence, in float layouts too. It would pass through the clamp below,
    // and converting it to an integer is undefined.
    double v = std::isnan(values[i]) ? 0.0 : values[i];
    uint64_t raw;
    if (f.isFloat()) {
      if (width == 4) {
        float value = static_cast<float>(v);
        uint32_t bits32;
        std::memcpy(&bits32, &value, 4);
        raw = bits32;
      } else {
        std::memcpy(&raw, &v, 8);
      }
    } else {
      // At 16 bits the scale is 32768, so 1.0 is clipped to 32767 while -1.0 fits as -32768. Float
      // layouts skip this step and keep values beyond full scale.
      const double q = std::clamp(std::round(v * scale), -scale, scale - 1);
      raw = f.isSignedInteger() ? static_cast<uint64_t>(static_cast<int64_t>(q))
                                : static_cast<uint64_t>(static_cast<int64_t>(q) + 128);
    }
    uint8_t* p = bytes + i * width;
    // Only the low `width` bytes are stored, so the sign bits above a negative sample drop away.
    for (std::size_t b = 0; b < width; ++b)
      p[big ? b : width - 1 - b] = static_cast<uint8_t>(raw >> (8 * (width - 1 - b)));
  }
}

namespace {

// The narrowed sample of width `Width` bytes for a left-justified value,
// rounded half away from zero: the bits below the new depth decide, with a
// tie going up for positive values and down for negative ones. All in 32
// bits and free of branches, so the loops over it vectorise.
template <int Width>
[[gnu::always_inline]] inline int32_t narrowed(int32_t value) {
  constexpr int shift = 32 - 8 * Width;
  // A full 32-bit sample has nothing to round, and the shift by -1 that `half` would need is not a
  // valid constant.
  if constexpr (shift == 0) {
    return value;
  } else {
    constexpr uint32_t half = uint32_t{1} << (shift - 1);
    const uint32_t low = static_cast<uint32_t>(value) & ((uint32_t{1} << shift) - 1);
    // The right shift rounds down, and the comparison adds one when the dropped bits call for it.
    // At 16 bits, 0x00018000 is 1.5: low equals half, the extra 1 tips it over, and the result is
    // 2. For -1.5 the shift gives -2 and the tie adds nothing, so it stays -2.
    const int32_t q = (value >> shift) + static_cast<int32_t>(low + (value >= 0 ? 1u : 0u) > half);
    constexpr int32_t top = (int32_t{1} << (8 * Width - 1)) - 1;
    return std::min(q, top);  // a full-scale positive value rounds one past the top
  }
}

// The integer loops go in blocks of a fixed number of samples with
// unaliased pointers: GCC at -O2 vectorises only a loop whose vector code
// replaces the scalar code outright, with no run-time alias check (its very
// cheap cost model), and a known count of 16 gives it that. What is left
// over after the blocks goes one sample at a time.
constexpr std::size_t blockSamples = 16;

// One sample's `Width` bytes in the file's byte order.
template <int Width, bool Big>
[[gnu::always_inline]] inline void storeSample(uint32_t raw, uint8_t* p) {
  for (int b = 0; b < Width; ++b)
    p[Big ? b : Width - 1 - b] = static_cast<uint8_t>(raw >> (8 * (Width - 1 - b)));
}

// The inverse of storeSample. The result is zero-extended; the callers shift it to the top of the
// word, which puts the sign bit in place.
template <int Width, bool Big>
[[gnu::always_inline]] inline uint32_t loadSample(const uint8_t* p) {
  uint32_t raw = 0;
  for (int b = 0; b < Width; ++b)
    raw |= uint32_t{p[Big ? b : Width - 1 - b]} << (8 * (Width - 1 - b));
  return raw;
}

// A sample's bytes swapped, written with shifts that vectorise on the
// baseline processor too.
[[gnu::always_inline]] inline uint16_t swapped(uint16_t v) {
  // The operands are promoted to int, so the cast is what cuts off the high byte shifted past bit
  // 15.
  return static_cast<uint16_t>((v << 8) | (v >> 8));
}
[[gnu::always_inline]] inline uint32_t swapped(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Swaps each sample of a run in place, a block at a time through a local
// copy, so the loop vectorises without assuming any alignment.
template <typename Sample>
void swapRun(uint8_t* bytes, std::size_t samples) {
  std::size_t i = 0;
  for (; i + blockSamples <= samples; i += blockSamples) {
    Sample block[blockSamples];
    std::memcpy(block, bytes + i * sizeof(Sample), sizeof block);
    for (auto& sample : block) sample = swapped(sample);
    std::memcpy(bytes + i * sizeof(Sample), block, sizeof block);
  }
  for (; i < samples; ++i) {
    Sample sample;
    std::memcpy(&sample, bytes + i * sizeof(Sample), sizeof sample);
    sample = swapped(sample);
    std::memcpy(bytes + i * sizeof(Sample), &sample, sizeof sample);
  }
}

template <int Width, bool Big>
[[gnu::always_inline]] inline void encodeBlock(const int32_t* __restrict values, int32_t offset,
                                               uint8_t* __restrict bytes) {
  // No integer type is three bytes wide, so 24-bit samples are laid out byte by byte; the other
  // widths use an array of a matching type.
  if constexpr (Width == 3) {
    uint8_t out[blockSamples * 3];
    for (std::size_t k = 0; k < blockSamples; ++k)
      storeSample<3, Big>(static_cast<uint32_t>(narrowed<3>(values[k]) + offset), out + 3 * k);
    std::memcpy(bytes, out, sizeof out);
  } else {
    using Sample =
        std::conditional_t<Width == 1, uint8_t, std::conditional_t<Width == 2, uint16_t, uint32_t>>;
    Sample out[blockSamples];
    for (std::size_t k = 0; k < blockSamples; ++k) {
      auto sample = static_cast<Sample>(static_cast<uint32_t>(narrowed<Width>(values[k]) + offset));
      // The copy below writes samples in the host's order, little-endian on the x86 processors the
      // AVX2 build is for, so only big-endian files need the swap.
      if constexpr (Big && Width > 1) sample = swapped(sample);
      out[k] = sample;
    }
    std::memcpy(bytes, out, sizeof out);
  }
}

template <int Width, bool Big>
[[gnu::always_inline]] inline void encodeIntAs(const int32_t* __restrict values,
                                               std::size_t samples, bool offsetBinary,
                                               uint8_t* __restrict bytes) {
  // The bias moves the narrowed range -128..127 to 0..255. It suits 8-bit samples only, which
  // supports() ensures are the only unsigned ones.
  const int32_t offset = offsetBinary ? 128 : 0;
  std::size_t i = 0;
  for (; i + blockSamples <= samples; i += blockSamples)
    encodeBlock<Width, Big>(values + i, offset, bytes + i * Width);
  // At most 15 samples are left: 40 samples make two blocks and 8 here. Nothing beyond samples *
  // Width bytes is written.
  for (; i < samples; ++i)
    storeSample<Width, Big>(static_cast<uint32_t>(narrowed<Width>(values[i]) + offset),
                            bytes + i * Width);
}

template <int Width, bool Big>
[[gnu::always_inline]] inline void decodeBlock(const uint8_t* __restrict bytes, uint32_t offset,
                                               int32_t* __restrict out) {
  constexpr int shift = 32 - 8 * Width;
  if constexpr (Width == 3) {
    uint8_t in[blockSamples * 3];
    std::memcpy(in, bytes, sizeof in);
    for (std::size_t k = 0; k < blockSamples; ++k)
      out[k] = static_cast<int32_t>(loadSample<3, Big>(in + 3 * k) << shift);
  } else {
    using Sample =
        std::conditional_t<Width == 1, uint8_t, std::conditional_t<Width == 2, uint16_t, uint32_t>>;
    Sample in[blockSamples];
    std::memcpy(in, bytes, sizeof in);
    for (std::size_t k = 0; k < blockSamples; ++k) {
      Sample sample = in[k];
      if constexpr (Big && Width > 1) sample = swapped(sample);
      // The subtraction wraps on purpose: byte 0 becomes 0xFFFFFF80, and the shift by 24 leaves
      // 0x80000000, the lowest value. Byte 255 becomes 0x7F000000.
      out[k] = static_cast<int32_t>((uint32_t{sample} - offset) << shift);
    }
  }
}

template <int Width, bool Big>
void decodeIntAs(const uint8_t* __restrict bytes, std::size_t samples, bool offsetBinary,
                 int32_t* __restrict out) {
  const uint32_t offset = offsetBinary ? 128 : 0;
  std::size_t i = 0;
  for (; i + blockSamples <= samples; i += blockSamples)
    decodeBlock<Width, Big>(bytes + i * Width, offset, out + i);
  for (; i < samples; ++i)
    out[i] = static_cast<int32_t>((loadSample<Width, Big>(bytes + i * Width) - offset)
                                  << (32 - 8 * Width));
}

template <int Width>
[[gnu::always_inline]] inline void encodeIntWidth(bool big, const int32_t* values,
                                                  std::size_t samples, bool offsetBinary,
                                                  uint8_t* bytes) {
  // Turns the run-time byte order into a template argument, so the loops inside hold no test of
  // it.
  big ? encodeIntAs<Width, true>(values, samples, offsetBinary, bytes)
      : encodeIntAs<Width, false>(values, samples, offsetBinary, bytes);
}

template <int Width>
void decodeIntWidth(bool big, const uint8_t* bytes, std::size_t samples, bool offsetBinary,
                    int32_t* out) {
  big ? decodeIntAs<Width, true>(bytes, samples, offsetBinary, out)
      : decodeIntAs<Width, false>(bytes, samples, offsetBinary, out);
}

// Every depth's narrowing loop in one body, built twice below: for the
// baseline processor and for AVX2, whose 32-bit min, compares and shuffles
// take a third of the instructions of the baseline's emulation of them.
[[gnu::always_inline]] inline void encodeIntAnyWidth(const AudioStreamBasicDescription& f,
                                                     const int32_t* values, std::size_t samples,
                                                     uint8_t* bytes) {
  const bool big = f.isBigEndian();
  const bool offsetBinary = !f.isSignedInteger();
  switch (f.mBitsPerChannel) {
    case 8:
      return encodeIntWidth<1>(big, values, samples, offsetBinary, bytes);
    case 16:
      return encodeIntWidth<2>(big, values, samples, offsetBinary, bytes);
    case 24:
      return encodeIntWidth<3>(big, values, samples, offsetBinary, bytes);
    // 32 bits, the one integer depth left after supports(). A 32-bit float layout would land here
    // as well and have its samples treated as integers, so callers must rule floats out.
    default:
      return encodeIntWidth<4>(big, values, samples, offsetBinary, bytes);
  }
}

// The helpers below this are forced inline so that their loops are compiled with this function's
// instruction set; an ordinary shared copy would be baseline code. It may run only after the
// processor check in encodeInt(), since a processor without AVX2 faults on these instructions.
__attribute__((target("avx2"))) void encodeIntAVX2(const AudioStreamBasicDescription& f,
                                                   const int32_t* values, std::size_t samples,
                                                   uint8_t* bytes) {
  encodeIntAnyWidth(f, values, samples, bytes);
}

void encodeIntBaseline(const AudioStreamBasicDescription& f, const int32_t* values,
                       std::size_t samples, uint8_t* bytes) {
  encodeIntAnyWidth(f, values, samples, bytes);
}

}  // namespace

void PCMSampleCoding::encodeInt(const AudioStreamBasicDescription& f, const int32_t* values,
                                std::size_t samples, uint8_t* bytes) {
  // Chosen when first called, not by an ifunc: a resolver runs while the
  // loader relocates the program, before a sanitizer's runtime is up.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  avx2 ? encodeIntAVX2(f, values, samples, bytes) : encodeIntBaseline(f, values, samples, bytes);
}

// Widening loses nothing: the bits below the sample are zero, so encodeInt() with the same layout
// rounds nothing and gives the same bytes back. A 16-bit 0x8000 becomes 0x80000000.
void PCMSampleCoding::decodeInt(const AudioStreamBasicDescription& f, const uint8_t* bytes,
                                std::size_t samples, int32_t* out) {
  const bool big = f.isBigEndian();
  const bool offsetBinary = !f.isSignedInteger();
  switch (f.mBitsPerChannel) {
    case 8:
      return decodeIntWidth<1>(big, bytes, samples, offsetBinary, out);
    case 16:
      return decodeIntWidth<2>(big, bytes, samples, offsetBinary, out);
    case 24:
      return decodeIntWidth<3>(big, bytes, samples, offsetBinary, out);
    default:
      return decodeIntWidth<4>(big, bytes, samples, offsetBinary, out);
  }
}

// Frames are written front to back, so `in` and `out` must be separate buffers: spreading mono to
// stereo in place would overwrite the second sample before it is read.
void mapChannels(const double* in, uint32_t from, double* out, uint32_t to, std::size_t frames) {
  for (std::size_t f = 0; f < frames; ++f) {
    const double* source = in + f * from;
    double* target = out + f * to;
    if (from == to) {
      std::copy(source, source + from, target);
    } else if (from == 1) {
      std::fill(target, target + to, source[0]);
    } else if (to == 1) {
      double sum = 0;
      for (uint32_t c = 0; c < from; ++c) sum += source[c];
      // The mean stays within the range of its inputs, where a plain sum could exceed full scale:
      // 1.0 and 0.5 give 0.75.
      target[0] = sum / from;
    } else {
      // Six channels to two keeps channels 0 and 1 and drops the other four; two to four leaves
      // channels 2 and 3 silent.
      for (uint32_t c = 0; c < to; ++c) target[c] = c < from ? source[c] : 0.0;
    }
  }
}

void PCMSampleCoding::swapBytes(uint8_t* bytes, std::size_t samples, uint32_t width) {
  if (width == 2) {
    swapRun<uint16_t>(bytes, samples);
  } else if (width == 4) {
    swapRun<uint32_t>(bytes, samples);
  } else if (width == 3) {
    // The middle byte of a 24-bit sample keeps its place, so exchanging the outer two is the whole
    // reversal.
    for (std::size_t i = 0; i < samples; ++i) std::swap(bytes[3 * i], bytes[3 * i + 2]);
  }
}

}  // namespace platform::audio
