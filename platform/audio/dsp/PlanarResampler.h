#pragma once
// Planar 32-bit float samples from one rate to another through libsoxr, as a
// stream: feed what you have, take what comes out, and feed nothing at the
// end to drain what the resampler still holds. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

class PlanarResampler {
 public:
  // nullptr when libsoxr refuses the rates or the channel count.
  static std::unique_ptr<PlanarResampler> make(double inRate, double outRate, uint32_t channels);
  ~PlanarResampler();
  PlanarResampler(const PlanarResampler&) = delete;
  PlanarResampler& operator=(const PlanarResampler&) = delete;

  // Converts `frames` frames (one pointer per channel; nullptr drains) and
  // appends what comes out to `out` (one vector per channel, as many as the
  // resampler has channels). False on failure.
  bool process(const float* const* in, size_t frames, std::vector<std::vector<float>>& out);
  // Output frames per input frame.
  double ratio() const { return ratio_; }

 private:
  PlanarResampler() = default;
  void* soxr_ = nullptr;
  uint32_t channels_ = 0;
  double ratio_ = 1;
};

}  // namespace platform::audio
