#pragma once
// The signal path of the distortion effect unit: a short echo, a ring
// modulator of two sine waves, a decimator (sample-and-hold with bit
// rounding), a polynomial wave shaper and a soft clipper, in that order, then
// blended with the dry signal by the final mix. Each section's mix of 0 takes
// it out of the path. Used by one render thread at a time.

#include <cstdint>
#include <vector>

namespace platform::audio {

class DistortionKernel {
 public:
  // The unit's parameters in their own units (milliseconds, percent, hertz,
  // linear gain, decibels); out-of-range values are bounded here again.
  struct Settings {
    float delay = 0.1f;  // ms
    float decay = 1.0f;  // echo decay rate, 0.1...50
    float delayMix = 50.0f;
    float ringModFreq1 = 100.0f;
    float ringModFreq2 = 100.0f;
    float ringModBalance = 50.0f;
    float ringModMix = 0.0f;
    float decimation = 50.0f;
    float rounding = 0.0f;
    float decimationMix = 50.0f;
    float linearTerm = 0.5f;
    float squaredTerm = 10.0f;
    float cubicTerm = 10.0f;
    float polynomialMix = 50.0f;
    float softClipGain = -6.0f;  // dB
    float finalMix = 50.0f;
  };

  // Processes `frames` samples of each plane in place.
  void process(float* const* channels, uint32_t channelCount, uint32_t frames, double sampleRate,
               const Settings& settings);
  void reset();

 private:
  struct Channel {
    std::vector<float> echo;
    uint32_t echoWrite = 0;
    float held = 0;
    uint32_t holdCount = 0;
  };
  std::vector<Channel> channels_;
  double echoRate_ = 0;
  double phase1_ = 0, phase2_ = 0;
};

}  // namespace platform::audio
