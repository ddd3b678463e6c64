#pragma once
// The signal path of the peak limiter unit: the pre-gain is applied, then a
// gain that falls within the attack time and recovers over the decay time
// keeps peaks at full scale; whatever still overshoots while the gain falls
// is clipped at full scale, so the output never exceeds ±1. Used by one
// render thread at a time.

#include <cstdint>

namespace platform::audio {

class PeakLimiterKernel {
 public:
  struct Settings {
    float attackTime = 0.012f;  // s
    float decayTime = 0.024f;   // s
    float preGain = 0.0f;       // dB
  };

  // Processes `frames` samples of each plane in place.
  void process(float* const* channels, uint32_t channelCount, uint32_t frames, double sampleRate,
               const Settings& settings);
  void reset() { gain_ = 1; }

 private:
  double gain_ = 1;
};

}  // namespace platform::audio
