#pragma once
// Stand-in for CoreMedia's sample buffer as the asset reader hands it to the
// asset writer: a run of decoded frames, interleaved, with their rate and
// channel count. Immutable once made; safe to pass between threads.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

struct CMSampleBuffer {
  std::vector<double> samples;
  double sampleRate = 0;
  uint32_t channels = 0;
  int64_t frameCount() const {
    return channels == 0 ? 0 : static_cast<int64_t>(samples.size() / channels);
  }
};

using CMSampleBufferRef = std::shared_ptr<const CMSampleBuffer>;

}  // namespace platform::audio
