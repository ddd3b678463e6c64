#pragma once
// Interleaved doubles from one rate and channel count to another, through
// libswresample; what the asset writer and the AAC encoder feed on. Used by
// one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

namespace platform::audio {

class StreamResampler {
 public:
  // nullptr when libswresample refuses the rates or channel counts.
  static std::unique_ptr<StreamResampler> make(double inRate, uint32_t inChannels, double outRate,
                                               uint32_t outChannels);
  ~StreamResampler();
  StreamResampler(const StreamResampler&) = delete;
  StreamResampler& operator=(const StreamResampler&) = delete;

  // Converts `frames` frames and appends what comes out to `out`; with no
  // input (nullptr) drains what the resampler still holds. False on failure.
  bool convert(const double* in, int64_t frames, std::vector<double>& out);

 private:
  StreamResampler() = default;
  ::SwrContext* context_ = nullptr;
  uint32_t outChannels_ = 0;
};

}  // namespace platform::audio
