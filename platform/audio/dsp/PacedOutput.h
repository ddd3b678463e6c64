#pragma once
// The output side of a unit that changes the pace of its input (varispeed,
// time-pitch): what its library has produced waits here until the engine asks
// for it, slice by slice. Each pass the unit asks for the input that keeps
// `cushion` frames waiting beyond the slice, so a library that gives its
// output in blocks never leaves a slice short once it is running; only the
// first slices, while the library fills, are padded with silence. Used by one
// render thread at a time.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::audio {

class PacedOutput {
 public:
  explicit PacedOutput(uint32_t cushion) : cushion_(cushion) {}

  // Input frames to take for a slice of `frames` at `rate` input frames per
  // output frame, counting `pending` output frames the library holds ready.
  uint32_t inputFramesFor(uint32_t frames, double rate, uint32_t pending = 0) const {
    const double wanted = static_cast<double>(frames) + cushion_ - waiting() - pending;
    if (wanted <= 0) return 0;
    return static_cast<uint32_t>(std::min(std::ceil(wanted * rate), 16.0 * 1024 * 1024));
  }

  uint32_t waiting() const {
    return channels_.empty() ? 0 : static_cast<uint32_t>(channels_[0].size() - start_);
  }

  // Makes room for `channelCount` channels (what waits is kept when the
  // count does not change).
  void setChannelCount(uint32_t channelCount) {
    if (channels_.size() != channelCount) {
      channels_.assign(channelCount, {});
      start_ = 0;
    }
  }

  // Appends `frames` frames of each plane.
  void append(const float* const* planes, uint32_t frames) {
    for (size_t c = 0; c < channels_.size(); ++c)
      channels_[c].insert(channels_[c].end(), planes[c], planes[c] + frames);
  }

  // Moves `frames` frames into `out` (one plane per channel), silence where
  // nothing waits yet.
  void take(float* const* out, uint32_t frames) {
    const uint32_t ready = std::min(waiting(), frames);
    const uint32_t gap = frames - ready;
    for (size_t c = 0; c < channels_.size(); ++c) {
      std::fill_n(out[c], gap, 0.0f);
      std::copy_n(channels_[c].begin() + start_, ready, out[c] + gap);
    }
    start_ += ready;
    // Compact now and then rather than shifting every slice.
    if (!channels_.empty() && start_ > 0 && start_ >= channels_[0].size() / 2) {
      for (auto& channel : channels_) channel.erase(channel.begin(), channel.begin() + start_);
      start_ = 0;
    }
  }

  // Removes up to `frames` frames from the end of what waits (the latest
  // made) into `into` (one vector per channel, replaced), in order.
  void takeBack(uint32_t frames, std::vector<std::vector<float>>& into) {
    const uint32_t n = std::min(waiting(), frames);
    into.resize(channels_.size());
    for (size_t c = 0; c < channels_.size(); ++c) {
      into[c].assign(channels_[c].end() - n, channels_[c].end());
      channels_[c].resize(channels_[c].size() - n);
    }
  }

  void clear() {
    for (auto& channel : channels_) channel.clear();
    start_ = 0;
  }

 private:
  uint32_t cushion_;
  std::vector<std::vector<float>> channels_;
  size_t start_ = 0;
};

}  // namespace platform::audio
