#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "VoradEri/AudioFiles/BufferSamples.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

using platform::audio::AVAudioPCMBuffer;

namespace {

constexpr uint32_t peakBlockSize = 512;

PCMBuffer emptyCopyOf(const AVAudioPCMBuffer& buffer) {
  return AVAudioPCMBuffer::make(buffer.format(), buffer.frameCapacity());
}

// The frame count of `seconds` at `rate`, truncated toward zero; none when it
// is not a number an int64 holds comfortably.
std::optional<int64_t> framesOf(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 9.0e15) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<Peak> peak(const AVAudioPCMBuffer& buffer) {
  BufferSamples samples(buffer);
  const uint32_t length = buffer.frameLength();
  if (length == 0 || !samples.hasFloatData()) return std::nullopt;
  const double rate = buffer.format()->sampleRate();

  float best = -10000.0f;
  Peak result;
  std::array<float, peakBlockSize> block;
  for (uint64_t start = 0; start < length; start += peakBlockSize) {
    for (uint32_t c = 0; c < samples.channelCount(); ++c) {
      block.fill(0.0f);
      const uint64_t end = std::min<uint64_t>(start + peakBlockSize, length);
      for (uint64_t f = start; f < end; ++f) block[f - start] = samples(c, f);
      float amplitude = -10000.0f;
      for (float value : block)
        if (std::fabs(value) > amplitude) amplitude = std::fabs(value);  // NaN never wins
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

  const double t = 1.0 / rate;
  double gain;
  double inStep, outStep;
  if (linearRamp) {
    gain = fadesIn ? 0.0 : 1.0;
    inStep = fadesIn ? t / inTime : 0.0;
    outStep = fadesOut ? t / outTime : 0.0;
  } else {
    gain = fadesIn ? 0.01 : 1.0;
    inStep = fadesIn ? std::exp(2.302585092994046 * t / inTime) : 1.0;
    outStep = fadesOut ? std::exp(-3.2188758248682006 * t / outTime) : 1.0;
  }
  for (int64_t f = 0; f < length; ++f) {
    if (fadesIn && f < *fadeInEnd) {
      gain = linearRamp ? gain + inStep : gain * inStep;
      gain = std::clamp(gain, 0.0, 1.0);
    } else if (fadesOut && f > *fadeOutStart) {
      gain = linearRamp ? gain - outStep : gain * outStep;
      gain = std::clamp(gain, 0.0, 1.0);
    } else {
      gain = 1.0;
    }
    for (uint32_t c = 0; c < source.channelCount(); ++c)
      target(c, f) = static_cast<float>(gain) * source(c, f);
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
  for (uint32_t f = 0; f < buffer->frameLength(); ++f)
    for (uint32_t c = 0; c < source.channelCount(); ++c) target(c, f) = source(c, f) * factor;
  normalized->setFrameLength(buffer->frameLength());
  return normalized;
}

PCMBuffer reverse(const AVAudioPCMBuffer& buffer) {
  auto reversed = emptyCopyOf(buffer);
  if (!reversed) return nullptr;
  BufferSamples source(buffer);
  BufferSamples target(*reversed);
  const uint32_t length = buffer.frameLength();
  if (target.hasFloatData()) {
    for (uint32_t j = 0; j < length; ++j)
      for (uint32_t c = 0; c < target.channelCount(); ++c)
        target(c, j) = source.hasFloatData() ? source(c, length - 1 - j) : 0.0f;
  }
  reversed->setFrameLength(length);
  return reversed;
}

}  // namespace VoradEri
