#pragma once
// A delay-line pitch shifter used by the varispeed and time-pitch units: two
// read heads move through a short window of the input at `ratio` times the
// input's speed and are cross-faded so that each head's jump back (or
// forward) is never heard; a ratio of 2 sounds an octave higher. The audio
// keeps the pace at which the engine supplies it, so the output has as many
// frames as the input. Used by one render thread at a time.

#include <cstdint>
#include <vector>

namespace platform::audio {

class PitchShiftKernel {
 public:
  // Processes `frames` samples of each plane in place. `ratio` is bounded to
  // 1/32...32; a ratio of exactly 1 passes the input through unchanged.
  // `windowSeconds` is the length of the window the heads travel.
  void process(float* const* channels, uint32_t channelCount, uint32_t frames, double sampleRate,
               double ratio, double windowSeconds = 0.05);
  void reset();

 private:
  struct Channel {
    std::vector<float> line;
    uint32_t write = 0;
  };
  std::vector<Channel> channels_;
  double rate_ = 0;
  double window_ = 0;
  double position_ = 0;  // the first head's lag behind the write position, in frames
};

}  // namespace platform::audio
