#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VoradEri/AudioFiles/BufferSamples.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

using platform::audio::AVAudioPCMBuffer;

namespace {

constexpr uint32_t peakBlockSize = 512;

// A new buffer of the same format and capacity, its first `frameLength`
// frames about to be written.
PCMBuffer emptyCopyOf(const AVAudioPCMBuffer& buffer) {
  auto copy = AVAudioPCMBuffer::make(buffer.format(), buffer.frameCapacity());
  if (copy) copy->prepareFrames(0, buffer.frameLength());
  return copy;
}

// The frame count of `seconds` at `rate`, truncated toward zero; none when it
// is not a number an int64 holds comfortably.
std::optional<int64_t> framesOf(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 9.0e15) return std::nullopt;
  return static_cast<int64_t>(value);
}

// The larger of `amplitude` and the magnitudes of `count` contiguous samples;
// a NaN never wins. Four lanes at a time (max is order-free without NaNs).
float loudest(const float* samples, uint64_t count, float amplitude) {
  using Lanes = float __attribute__((vector_size(16)));
  using Bits = int32_t __attribute__((vector_size(16)));
  Lanes best = {amplitude, amplitude, amplitude, amplitude};
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Lanes value;
    std::memcpy(&value, samples + i, sizeof value);
    value = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(value) & 0x7fffffff);
    best = value > best ? value : best;
  }
  for (int lane = 0; lane < 4; ++lane)
    if (best[lane] > amplitude) amplitude = best[lane];
  for (; i < count; ++i) {
    const float value = std::fabs(samples[i]);
    if (value > amplitude) amplitude = value;
  }
  return amplitude;
}

// `count` samples times their gains. In blocks of a fixed count with
// unaliased pointers, which GCC vectorises at -O2 as well (its very cheap
// cost model takes only loops whose vector code replaces the scalar code
// outright); the rest one at a time.
void applyGains(const float* __restrict from, const float* __restrict gains, float* __restrict to,
                size_t count) {
  constexpr size_t block = 16;
  size_t i = 0;
  for (; i + block <= count; i += block)
    for (size_t k = 0; k < block; ++k) to[i + k] = gains[i + k] * from[i + k];
  for (; i < count; ++i) to[i] = gains[i] * from[i];
}

// A fade's ramp over frames [first, end): each frame's gain comes from the
// one before (`next`), so they are worked out in order, a block at a time,
// and then applied to every channel in a pass the compiler vectorises.
template <typename Next>
void applyRamp(const BufferSamples& source, const BufferSamples& target, int64_t first, int64_t end,
               Next next) {
  constexpr int64_t rampBlock = 256;
  float gains[rampBlock];
  const bool planes = source.contiguous() && target.contiguous();
  for (int64_t f = first; f < end; f += rampBlock) {
    const int64_t n = std::min(rampBlock, end - f);
    for (int64_t k = 0; k < n; ++k) gains[k] = next(f + k);
    for (uint32_t c = 0; c < source.channelCount(); ++c) {
      if (planes) {
        applyGains(source.plane(c) + f, gains, target.plane(c) + f, static_cast<size_t>(n));
      } else {
        for (int64_t k = 0; k < n; ++k) target(c, f + k) = gains[k] * source(c, f + k);
      }
    }
  }
}

}  // namespace

std::optional<Peak> peak(const AVAudioPCMBuffer& buffer) {
  BufferSamples samples(buffer);
  const uint32_t length = buffer.frameLength();
  if (length == 0 || !samples.hasFloatData()) return std::nullopt;
  const double rate = buffer.format()->sampleRate();

  float best = -10000.0f;
  Peak result;
  for (uint64_t start = 0; start < length; start += peakBlockSize) {
    const uint64_t end = std::min<uint64_t>(start + peakBlockSize, length);
    for (uint32_t c = 0; c < samples.channelCount(); ++c) {
      // A partial last block is padded with zeros, which count.
      float amplitude = end - start < peakBlockSize ? 0.0f : -10000.0f;
      if (samples.contiguous()) {
        amplitude = loudest(samples.plane(c) + start, end - start, amplitude);
      } else {
        for (uint64_t f = start; f < end; ++f) {
          const float value = std::fabs(samples(c, f));
          if (value > amplitude) amplitude = value;  // NaN never wins
        }
      }
      if (amplitude > best) {
        best = amplitude;
        result.framePosition = static_cast<int>(start);
        result.time = rate > 0 ? static_cast<double>(start) / rate : 0.0;
      }
    }
  }
  result.amplitude = best;
  return result;
}

std::optional<FloatChannelData> toFloatChannelData(const AVAudioPCMBuffer& buffer) {
  BufferSamples samples(buffer);
  if (!samples.hasFloatData()) return std::nullopt;
  FloatChannelData data(samples.channelCount());
  for (uint32_t c = 0; c < samples.channelCount(); ++c) {
    data[c].reserve(buffer.frameLength());
    for (uint32_t f = 0; f < buffer.frameLength(); ++f) data[c].push_back(samples(c, f));
  }
  return data;
}

PCMBuffer fade(const PCMBuffer& buffer, double inTime, double outTime, bool linearRamp) {
  if (!BufferSamples(*buffer).hasFloatData() || !(inTime > 0 || outTime > 0)) {
    Log(OSLog::general(), OSLogType::info, "fade(inTime:outTime:linearRamp:)",
        "Error fading buffer, returning original...");
    return buffer;
  }
  const double rate = buffer->format()->sampleRate();
  const uint32_t length = buffer->frameLength();
  const bool fadesIn = inTime > 0;
  const bool fadesOut = outTime > 0;
  const auto fadeInEnd = framesOf(rate * (fadesIn ? inTime : 0.0));
  const auto fadeOutStart =
      framesOf(static_cast<double>(length) - rate * (fadesOut ? outTime : 0.0));
  if (!(rate > 0) || !fadeInEnd || !fadeOutStart) return nullptr;

  auto faded = emptyCopyOf(*buffer);
  if (!faded) return nullptr;
  BufferSamples source(*buffer);
  BufferSamples target(*faded);

  // Each window's steps are fitted to the frames it really holds, so the
  // fade-in ends at exactly 1.0 and the fade-out at its end value (0, or
  // 0.04 of where it started) on the window's last frame: a window that
  // stopped short would jump there on the next frame and click.
  const int64_t inFrames = fadesIn ? std::min<int64_t>(*fadeInEnd, length) : 0;
  double gain;
  double inStep = 0.0;
  if (linearRamp) {
    gain = fadesIn ? 0.0 : 1.0;
    if (inFrames > 0) inStep = 1.0 / static_cast<double>(inFrames);
  } else {
    gain = fadesIn ? 0.01 : 1.0;
    if (inFrames > 0) inStep = std::exp(4.605170185988092 / static_cast<double>(inFrames));
  }
  const uint32_t channels = source.channelCount();
  applyRamp(source, target, 0, inFrames, [&](int64_t frame) {
    gain = std::clamp(linearRamp ? gain + inStep : gain * inStep, 0.0, 1.0);
    // The last frame of the window lands on 1.0 whatever rounding left.
    if (frame + 1 == inFrames) gain = 1.0;
    return static_cast<float>(gain);
  });
  int64_t f = std::max<int64_t>(inFrames, 0);
  // Frames the fade-out does not reach are copied at gain 1.
  const int64_t outFirst = fadesOut ? std::max<int64_t>(f, *fadeOutStart + 1) : length;
  if (f < outFirst) gain = 1.0;
  const int64_t copyEnd = std::min<int64_t>(outFirst, length);
  if (f < copyEnd && source.contiguous() && target.contiguous()) {
    for (uint32_t c = 0; c < channels; ++c)
      std::memcpy(target.plane(c) + f, source.plane(c) + f, sizeof(float) * (copyEnd - f));
    f = copyEnd;
  }
  for (; f < copyEnd; ++f)
    for (uint32_t c = 0; c < channels; ++c) target(c, f) = source(c, f);
  if (f < length) {
    const auto outFrames = static_cast<double>(length - f);
    const double outStep =
        linearRamp ? gain / outFrames : std::exp(-3.2188758248682006 / outFrames);
    applyRamp(source, target, f, length, [&](int64_t) {
      gain = std::clamp(linearRamp ? gain - outStep : gain * outStep, 0.0, 1.0);
      return static_cast<float>(gain);
    });
  }
  faded->setFrameLength(length);
  return faded;
}

PCMBuffer normalize(const PCMBuffer& buffer) {
  if (!BufferSamples(*buffer).hasFloatData()) return buffer;
  auto normalized = emptyCopyOf(*buffer);
  if (!normalized) return nullptr;
  auto loudest = peak(*buffer);
  if (!loudest) {
    Log(OSLog::general(), OSLogType::info, "normalize()",
        "Failed getting peak amplitude, returning original buffer");
    return buffer;
  }
  // A silent buffer has no factor that brings it to 1; it stays as it is.
  if (!(loudest->amplitude > 0) || !std::isfinite(loudest->amplitude)) return buffer;
  const float factor = 1.0f / loudest->amplitude;
  BufferSamples source(*buffer);
  BufferSamples target(*normalized);
  const uint32_t length = buffer->frameLength();
  for (uint32_t c = 0; c < source.channelCount(); ++c) {
    if (source.contiguous() && target.contiguous()) {
      const float* from = source.plane(c);
      float* to = target.plane(c);
      for (uint32_t f = 0; f < length; ++f) to[f] = from[f] * factor;
    } else {
      for (uint32_t f = 0; f < length; ++f) target(c, f) = source(c, f) * factor;
    }
  }
  normalized->setFrameLength(buffer->frameLength());
  return normalized;
}

PCMBuffer reverse(const AVAudioPCMBuffer& buffer) {
  auto reversed = emptyCopyOf(buffer);
  if (!reversed) return nullptr;
  BufferSamples source(buffer);
  BufferSamples target(*reversed);
  const uint32_t length = buffer.frameLength();
  if (target.hasFloatData() && source.hasFloatData()) {
    for (uint32_t c = 0; c < target.channelCount(); ++c) {
      if (source.contiguous() && target.contiguous())
        std::reverse_copy(source.plane(c), source.plane(c) + length, target.plane(c));
      else
        for (uint32_t j = 0; j < length; ++j) target(c, j) = source(c, length - 1 - j);
    }
  }
  reversed->setFrameLength(length);
  return reversed;
}

}  // namespace VoradEri
