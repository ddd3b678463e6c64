#include "platform/audio/dsp/PitchShiftKernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

void PitchShiftKernel::reset() {
  channels_.clear();
  rate_ = 0;
  position_ = 0;
}

void PitchShiftKernel::process(float* const* channels, uint32_t channelCount, uint32_t frames,
                               double sampleRate, double ratio, double windowSeconds) {
  const double rate = usableSampleRate(sampleRate);
  const double window = std::max(4.0, std::round(bounded(windowSeconds, 0.005, 0.5, 0.05) * rate));
  const auto length = static_cast<uint32_t>(window) + 4;
  if (rate_ != rate || window_ != window || channels_.size() < channelCount) {
    channels_.assign(std::max<size_t>(channels_.size(), channelCount),
                     Channel{std::vector<float>(length, 0.0f), 0});
    rate_ = rate;
    window_ = window;
    position_ = 0;
  }
  const double r = bounded(ratio, 1.0 / 32, 32, 1);
  if (r == 1.0) {
    // Keep the line filled so a later change of ratio starts from real input.
    for (uint32_t c = 0; c < channelCount; ++c) {
      Channel& ch = channels_[c];
      for (uint32_t i = 0; i < frames; ++i) {
        ch.line[ch.write] = std::isfinite(channels[c][i]) ? channels[c][i] : 0.0f;
        ch.write = (ch.write + 1) % length;
      }
    }
    return;
  }

  auto readAt = [&](const Channel& ch, double lag) {
    // Linear interpolation `lag` frames behind the newest sample.
    const double at = ch.write - 1 - lag + 2.0 * length;
    const auto i0 = static_cast<uint32_t>(at) % length;
    const double frac = at - std::floor(at);
    return (1 - frac) * ch.line[i0] + frac * ch.line[(i0 + 1) % length];
  };

  const double startPosition = position_;
  for (uint32_t c = 0; c < channelCount; ++c) {
    Channel& ch = channels_[c];
    double position = startPosition;
    for (uint32_t i = 0; i < frames; ++i) {
      ch.line[ch.write] = std::isfinite(channels[c][i]) ? channels[c][i] : 0.0f;
      ch.write = (ch.write + 1) % length;
      const double lagA = position;
      const double lagB = std::fmod(position + window / 2, window);
      // Each head is silent at the window's ends, where it jumps.
      const double gainA = std::sin(std::numbers::pi * lagA / window);
      const double gainB = std::sin(std::numbers::pi * lagB / window);
      const double y = (gainA * gainA) * readAt(ch, lagA) + (gainB * gainB) * readAt(ch, lagB);
      channels[c][i] = static_cast<float>(y);
      // The heads fall behind by (1 - ratio) frames per frame.
      position += 1 - r;
      position -= window * std::floor(position / window);
    }
    if (c + 1 == channelCount) position_ = position;
  }
}

}  // namespace platform::audio
