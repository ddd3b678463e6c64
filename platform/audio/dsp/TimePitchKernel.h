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
  uint32_t inputFramesFor(uint32_t frames, double rate, bool bypass = false) const;
  // Consumes `inFrames` frames of each input plane and renders `frames`
  // frames into each output plane (`channelCount` of each), the pitch raised
  // by `pitchRatio` (2: an octave). Silence while the stretcher fills.
  // Bypassed, the output is the input, taking over where the listener is
  // (what was made ahead is dropped, the input it came from played instead)
  // with a short crossfade; back from bypass, the stretcher restarts at the
  // end of what was copied, crossfaded again. No input is skipped and
  // nothing is heard twice.
  void process(const float* const* in, uint32_t inFrames, float* const* out,
               uint32_t channelCount, uint32_t frames, double sampleRate, double rate,
               double pitchRatio, bool bypass = false);
  void reset();

 private:
  void start(double sr, double r, double pitch);
  // Appends to the output, blended with what `fadeFrom_` still holds.
  void append(float* const* planes, uint32_t frames);
  // Keeps madeAt_ within what the stretcher can hold behind inputEnd_.
  void boundMadeAt();
  void trimHistory();

  // Kept across resets and bypass for the channels and rate it was made
  // for; `streaming_` while it holds the stream.
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  uint32_t stretcherChannels_ = 0;
  double stretcherRate_ = 0;
  bool streaming_ = false;
  std::vector<float> zeros_;           // the start pad's silence
  std::vector<const float*> silent_;
  uint32_t channels_ = 0;
  double sampleRate_ = 0;
  double rate_ = 1;
  double pitch_ = 1;
  size_t discard_ = 0;  // output of the start pad still to drop
  PacedOutput output_;
  // The latest input, counted from the stream's start, so that bypass can
  // play what the stretcher had taken but not yet let be heard.
  std::vector<std::vector<float>> history_;
  uint64_t historyStart_ = 0;
  uint64_t inputEnd_ = 0;
  double madeAt_ = 0;        // the input frame the stretcher's next output stands for
  bool copying_ = false;     // bypassed: the input is copied
  uint64_t copied_ = 0;      // the next input frame to copy
  std::vector<std::vector<float>> fadeFrom_;  // what the next output fades in over
  size_t faded_ = 0;
  std::vector<std::vector<float>> scratch_;
  std::vector<float*> planes_;
  std::vector<const float*> inputs_;
};

}  // namespace platform::audio
