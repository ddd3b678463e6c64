#pragma once
// The varispeed unit's signal path: plays its input `rate` times as fast,
// speed and pitch together as a tape sped up, through libsoxr's
// variable-rate resampler (rate changes glide over one slice instead of
// clicking). It takes `rate` input frames for each frame it renders: ask
// `inputFramesFor` how many before each slice. Used by one render thread at a
// time.

#include <cstdint>
#include <vector>

#include "platform/audio/dsp/PacedOutput.h"

struct soxr;

namespace platform::audio {

class VarispeedKernel {
 public:
  static constexpr double minimumRate = 0.25;
  static constexpr double maximumRate = 4;

  VarispeedKernel();
  ~VarispeedKernel();
  VarispeedKernel(const VarispeedKernel&) = delete;
  VarispeedKernel& operator=(const VarispeedKernel&) = delete;

  // Input frames the next slice of `frames` takes at `rate` (bounded to
  // 0.25...4).
  uint32_t inputFramesFor(uint32_t frames, double rate) const;
  // Consumes `inFrames` frames of each input plane and renders `frames`
  // frames into each output plane (`channelCount` of each; inputs may be
  // shorter or longer than asked). Silence while the resampler fills.
  void process(const float* const* in, uint32_t inFrames, float* const* out,
               uint32_t channelCount, uint32_t frames, double rate);
  void reset();

 private:
  soxr* resampler_ = nullptr;
  uint32_t channels_ = 0;
  double rate_ = 1;
  PacedOutput output_;
  std::vector<std::vector<float>> scratch_;
  std::vector<float*> planes_;
  std::vector<const float*> inputs_;
};

}  // namespace platform::audio
