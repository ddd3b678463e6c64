#pragma once
// Planar frames waiting between a resampler and whoever takes them, in
// storage of a fixed size: nothing is allocated once it is made, so a
// real-time thread may use it. One thread at a time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::audio {

class PlanarFifo {
 public:
  PlanarFifo(uint32_t channels, size_t capacity)
      : planes_(channels, std::vector<float>(capacity)), pointers_(channels) {}
  size_t size() const { return end_ - start_; }
  // Where the next frames go (room for `room()` of them), after moving what
  // waits to the front.
  float* const* tail() {
    if (start_ > 0) {
      for (auto& plane : planes_) std::memmove(plane.data(), plane.data() + start_, size() * 4);
      end_ -= start_;
      start_ = 0;
    }
    for (size_t c = 0; c < planes_.size(); ++c) pointers_[c] = planes_[c].data() + end_;
    return pointers_.data();
  }
  size_t room() const { return planes_.empty() ? 0 : planes_[0].size() - end_; }
  void grew(size_t frames) { end_ += frames; }
  // `frames` frames of silence after what waits (as far as there is room).
  void growSilent(size_t frames) {
    float* const* at = tail();
    frames = std::min(frames, room());
    for (size_t c = 0; c < planes_.size(); ++c) std::fill_n(at[c], frames, 0.0f);
    grew(frames);
  }
  // `frames` frames interleaved into `out` (silence past what waits).
  void take(float* out, uint32_t frames) {
    const auto channels = static_cast<uint32_t>(planes_.size());
    const size_t ready = std::min<size_t>(size(), frames);
    for (uint32_t i = 0; i < frames; ++i)
      for (uint32_t c = 0; c < channels; ++c)
        out[size_t{i} * channels + c] = i < ready ? planes_[c][start_ + i] : 0.0f;
    start_ += ready;
  }
  // The same into planes (each at least `frames` long; those beyond the
  // fifo's channels are left alone).
  void takePlanar(std::vector<std::vector<float>>& out, uint32_t frames) {
    const size_t ready = std::min<size_t>(size(), frames);
    for (size_t c = 0; c < planes_.size() && c < out.size(); ++c) {
      std::copy_n(planes_[c].begin() + static_cast<ptrdiff_t>(start_), ready, out[c].begin());
      std::fill(out[c].begin() + static_cast<ptrdiff_t>(ready),
                out[c].begin() + static_cast<ptrdiff_t>(frames), 0.0f);
    }
    start_ += ready;
  }

 private:
  std::vector<std::vector<float>> planes_;
  std::vector<float*> pointers_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace platform::audio
