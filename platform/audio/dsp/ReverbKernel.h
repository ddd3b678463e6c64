#pragma once
// The signal path of the reverb unit: a Schroeder-Moorer network (eight
// damped feedback combs in parallel, then four all-passes in series) per
// channel, the channels' comb lengths spread apart for width, blended with
// the dry signal. Room size and damping come from the unit's factory preset.
// Used by one render thread at a time.

#include <cstdint>
#include <vector>

namespace platform::audio {

class ReverbKernel {
 public:
  struct Settings {
    float wetDryMix = 100.0f;  // percent wet
    float roomSize = 0.5f;     // 0...1, longer tails towards 1
    float damping = 0.5f;      // 0...1, darker tails towards 1
  };

  // Processes `frames` samples of each plane in place.
  void process(float* const* channels, uint32_t channelCount, uint32_t frames, double sampleRate,
               const Settings& settings);
  void reset();
  // Sets the tanks up for `channelCount` channels at `sampleRate` and room
  // for slices of up to `maximumFrames`, as the first slice would (off the
  // render thread, before it starts).
  void prepare(uint32_t channelCount, uint32_t maximumFrames, double sampleRate);

 private:
  struct Comb {
    std::vector<float> line;
    uint32_t at = 0;
    float store = 0;
  };
  struct AllPass {
    std::vector<float> line;
    uint32_t at = 0;
  };
  struct Channel {
    std::vector<Comb> combs;
    std::vector<AllPass> allPasses;
  };
  void build(uint32_t channelCount, double rate);

  std::vector<Channel> channels_;
  double rate_ = 0;
  std::vector<float> dry_, wetSum_;  // one slice of scratch
};

}  // namespace platform::audio
