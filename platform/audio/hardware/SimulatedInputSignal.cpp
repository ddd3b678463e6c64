/*
 * Fills buffers with looped samples or with one sine per channel, depending on whether samples_ is
 * set. The setters swap that shared pointer under the mutex, and rendering takes its own reference
 * and then works unlocked. Output depends on the sample time passed in and not on earlier calls,
 * so consecutive blocks join without a break.
 */
#include "platform/audio/hardware/SimulatedInputSignal.h"

#include <cmath>
#include <numbers>

namespace platform::audio {

void SimulatedInputSignal::useTones() {
  std::lock_guard lock(mutex_);
  samples_.reset();
}

void SimulatedInputSignal::useSamples(AudioChannels samples) {
  auto shared = std::make_shared<const AudioChannels>(std::move(samples));
  std::lock_guard lock(mutex_);
  samples_ = std::move(shared);
}

AudioChannels SimulatedInputSignal::render(uint32_t channels, uint32_t frames,
                                           int64_t sampleTime, double sampleRate) const {
  AudioChannels out = silentChannels(channels, frames);
  renderInto(out, frames, sampleTime, sampleRate);
  return out;
}

void SimulatedInputSignal::renderInto(AudioChannels& out, uint32_t frames, int64_t sampleTime,
                                      double sampleRate) const {
  std::shared_ptr<const AudioChannels> samples;
  {
    std::lock_guard lock(mutex_);
    // This reference keeps the samples alive if a setter replaces them during the render.
    samples = samples_;
  }
  const auto channels = static_cast<uint32_t>(out.size());
  for (auto& channel : out) std::fill_n(channel.begin(), std::min<size_t>(frames, channel.size()), 0.0f);
  if (samples) {
    for (uint32_t c = 0; c < channels && c < samples->size(); ++c) {
      const auto& source = (*samples)[c];
      if (source.empty()) continue;
      const auto length = static_cast<int64_t>(source.size());
      // Wraps negative times too: with a length of 4, time -1 gives (-1 + 4) % 4 = 3, the last
      // sample.
      int64_t at = ((sampleTime % length) + length) % length;
      for (uint32_t i = 0; i < frames; ++i) {
        out[c][i] = source[static_cast<size_t>(at)];
        if (++at == length) at = 0;
      }
    }
    return;
  }
  // Written as a negation so that NaN is turned away as well; out is already silent here.
  if (!(sampleRate > 0)) return;
  for (uint32_t c = 0; c < channels; ++c) {
    const double step = 2 * std::numbers::pi * toneFrequency(c) / sampleRate;
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(sampleTime + i);
      out[c][i] = toneAmplitude * static_cast<float>(std::sin(std::fmod(step * t, 2 * std::numbers::pi)));
    }
  }
}

}  // namespace platform::audio
