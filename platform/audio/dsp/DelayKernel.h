#pragma once
// The signal path of the delay effect unit: a delay line of up to 2 s whose
// output passes a one-pole low-pass, is fed back with a signed gain and is
// blended with the dry signal. Used by one render thread at a time.

#include <cstdint>
#include <vector>

namespace platform::audio {

class DelayKernel {
 public:
  struct Settings {
    float dryWetMix = 100.0f;     // percent wet
    float time = 1.0f;            // seconds, 0...2
    float feedback = 50.0f;       // percent, -100...100
    float lowPassCutoff = 15000;  // Hz
  };

  // The longest delay the line holds, in seconds.
  static constexpr double maximumTime = 2.0;

  // Processes `frames` samples of each plane in place.
  void process(float* const* channels, uint32_t channelCount, uint32_t frames, double sampleRate,
               const Settings& settings);
  void reset();
  // Sets the lines up for `channelCount` channels at `sampleRate`, as the
  // first slice would (off the render thread, before it starts).
  void prepare(uint32_t channelCount, double sampleRate);

 private:
  struct Channel {
    std::vector<float> line;
    uint32_t write = 0;
    double lowPassed = 0;
  };
  std::vector<Channel> channels_;
  double rate_ = 0;
};

}  // namespace platform::audio
