#include "platform/audio/dsp/PeakLimiterKernel.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

void PeakLimiterKernel::process(float* const* channels, uint32_t channelCount, uint32_t frames,
                                double sampleRate, const Settings& s) {
  const double rate = usableSampleRate(sampleRate);
  const double attack = std::exp(-1.0 / (bounded(s.attackTime, 0.001, 0.03, 0.012) * rate));
  const double decay = std::exp(-1.0 / (bounded(s.decayTime, 0.001, 0.06, 0.024) * rate));
  const double preGain = std::pow(10.0, bounded(s.preGain, -40, 40, 0) / 20.0);

  for (uint32_t i = 0; i < frames; ++i) {
    double peak = 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
      const float x = channels[c][i];
      if (std::isfinite(x)) peak = std::max(peak, std::fabs(x * preGain));
    }
    const double wanted = peak > 1.0 ? 1.0 / peak : 1.0;
    const double k = wanted < gain_ ? attack : decay;
    gain_ = k * gain_ + (1 - k) * wanted;
    for (uint32_t c = 0; c < channelCount; ++c) {
      const float x = channels[c][i];
      const double y = std::isfinite(x) ? x * preGain * gain_ : 0.0;
      channels[c][i] = static_cast<float>(std::clamp(y, -1.0, 1.0));
    }
  }
}

}  // namespace platform::audio
