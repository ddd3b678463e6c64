#pragma once
// The time-pitch unit's signal path, through Rubber Band's real-time
// stretcher: `rate` changes the tempo without the pitch (it takes `rate`
// input frames for each frame it renders: ask `inputFramesFor` before each
// slice) and the pitch ratio changes the pitch without the tempo. Used by one
// render thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/dsp/PacedOutput.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace platform::audio {

class TimePitchKernel {
 public:
  static constexpr double minimumRate = 1.0 / 32;
  static constexpr double maximumRate = 32;

  TimePitchKernel();
  ~TimePitchKernel();
  TimePitchKernel(const TimePitchKernel&) = delete;
  TimePitchKernel& operator=(const TimePitchKernel&) = delete;

  // Input frames the next slice of `frames` takes at `rate` (bounded to
  // 1/32...32).
  uint32_t inputFramesFor(uint32_t frames, double rate) const;
  // Consumes `inFrames` frames of each input plane and renders `frames`
  // frames into each output plane (`channelCount` of each), the pitch raised
  // by `pitchRatio` (2: an octave). Silence while the stretcher fills.
  void process(const float* const* in, uint32_t inFrames, float* const* out,
               uint32_t channelCount, uint32_t frames, double sampleRate, double rate,
               double pitchRatio);
  void reset();

 private:
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  uint32_t channels_ = 0;
  double sampleRate_ = 0;
  double rate_ = 1;
  double pitch_ = 1;
  size_t discard_ = 0;  // output of the start pad still to drop
  PacedOutput output_;
  std::vector<std::vector<float>> scratch_;
  std::vector<float*> planes_;
  std::vector<const float*> inputs_;
};

}  // namespace platform::audio
