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
  // The same into fixed room, for a real-time thread: takes up to `frames`
  // frames of `in` (nullptr drains; `taken` gets how many it used) and writes
  // at most `room` frames into each of `out`'s planes. Answers the frames
  // written, -1 on failure. Allocates nothing of its own.
  long processInto(const float* const* in, size_t frames, size_t& taken, float* const* out,
                   size_t room);
  // Output frames per input frame.
  double ratio() const { return ratio_; }

 private:
  PlanarResampler() = default;
  void* soxr_ = nullptr;
  uint32_t channels_ = 0;
  double ratio_ = 1;
};

}  // namespace platform::audio
