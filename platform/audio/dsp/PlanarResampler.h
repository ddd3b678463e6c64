#pragma once
// Planar 32-bit float samples from one rate to another through libsoxr, as a
// stream: feed what you have, take what comes out, and feed nothing at the
// end to drain what the resampler still holds. The one wrapper of libsoxr:
// the players and the device adapter convert at a fixed ratio, taps convert
// to the rate they ask for, and the varispeed unit uses both kinds (a fixed
// ratio while its rate holds still, a variable one while it moves). Output
// frame k of a fixed-ratio stream stands for input frame k ÷ ratio(): the
// filter's delay is taken out. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

class PlanarResampler {
 public:
  // A fixed ratio from `inRate` to `outRate` at libsoxr's high quality
  // (20 bits, linear phase); nullptr when libsoxr refuses the rates or the
  // channel count.
  static std::unique_ptr<PlanarResampler> make(double inRate, double outRate, uint32_t channels);
  // A variable ratio of up to `maximumInputPerOutput` input frames for each
  // output frame, the same quality, starting at `inputPerOutput`; change it
  // with setInputPerOutput. nullptr when refused.
  static std::unique_ptr<PlanarResampler> makeVariable(double maximumInputPerOutput,
                                                       double inputPerOutput, uint32_t channels);
  ~PlanarResampler();
  PlanarResampler(const PlanarResampler&) = delete;
  PlanarResampler& operator=(const PlanarResampler&) = delete;

  // Converts `frames` frames (one pointer per channel; nullptr drains) and
  // appends what comes out to `out` (one vector per channel, as many as the
  // resampler has channels). False on failure.
  bool process(const float* const* in, size_t frames, std::vector<std::vector<float>>& out);
  // The same into fixed room, for a real-time thread: takes up to `frames`
  // frames of `in` (nullptr drains; `taken` gets how many it used) and writes
  // at most `room` frames into each of `out`'s planes. Answers the frames
  // written, -1 on failure. Allocates nothing of its own.
  long processInto(const float* const* in, size_t frames, size_t& taken, float* const* out,
                   size_t room);
  // Variable ratio only: glides to `inputPerOutput` input frames per output
  // frame over the next `slewFrames` output frames (0: at once).
  void setInputPerOutput(double inputPerOutput, size_t slewFrames);
  // Ready for a fresh signal, the same ratio (a variable one keeps its last).
  void clear();
  // Output frames per input frame (a variable resampler: as last set).
  double ratio() const { return ratio_; }
  uint32_t channels() const { return channels_; }

 private:
  PlanarResampler() = default;
  void* soxr_ = nullptr;
  uint32_t channels_ = 0;
  double ratio_ = 1;
  bool variable_ = false;
};

}  // namespace platform::audio
