#include "platform/audio/dsp/DelayKernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

void DelayKernel::reset() {
  channels_.clear();
  rate_ = 0;
}

void DelayKernel::prepare(uint32_t channelCount, double sampleRate) {
  const double rate = usableSampleRate(sampleRate);
  if (rate_ == rate && channels_.size() >= channelCount) return;
  const auto length = static_cast<uint32_t>(std::ceil(rate * maximumTime)) + 2;
  channels_.resize(std::max<size_t>(channels_.size(), channelCount));
  for (auto& ch : channels_) ch = Channel{std::vector<float>(length, 0.0f), 0, 0};
  rate_ = rate;
}

void DelayKernel::process(float* const* channels, uint32_t channelCount, uint32_t frames,
                          double sampleRate, const Settings& s) {
  prepare(channelCount, sampleRate);
  const double rate = rate_;
  const auto length = static_cast<uint32_t>(std::ceil(rate * maximumTime)) + 2;
  const double wet = bounded(s.dryWetMix, 0, 100, 100) / 100.0;
  const auto delaySamples = std::min<uint32_t>(
      static_cast<uint32_t>(std::lround(bounded(s.time, 0, maximumTime, 1) * rate)), length - 1);
  // Full feedback would ring for ever; just below 1 the tail still dies away.
  const double feedback = bounded(s.feedback, -100, 100, 50) / 100.0 * 0.999;
  const double cutoff = bounded(s.lowPassCutoff, 10, rate * 0.49, 15000);
  const double pole = std::exp(-2 * std::numbers::pi * cutoff / rate);

  for (uint32_t c = 0; c < channelCount; ++c) {
    Channel& ch = channels_[c];
    // The read head trails the write head; both wrap by a comparison rather
    // than a division per sample.
    uint32_t read = ch.write >= delaySamples ? ch.write - delaySamples
                                             : ch.write + length - delaySamples;
    for (uint32_t i = 0; i < frames; ++i) {
      const double dry = std::isfinite(channels[c][i]) ? channels[c][i] : 0.0;
      const double delayed = delaySamples == 0 ? dry : ch.line[read];
      ch.lowPassed = flushed((1 - pole) * delayed + pole * ch.lowPassed);
      ch.line[ch.write] = flushed(static_cast<float>(dry + feedback * ch.lowPassed));
      if (++ch.write == length) ch.write = 0;
      if (++read == length) read = 0;
      channels[c][i] = static_cast<float>(dry + wet * (ch.lowPassed - dry));
    }
  }
}

}  // namespace platform::audio
