#pragma once
// Interleaved doubles from one rate and channel count to another, through
// libswresample in the media module (MediaModule.h); what the asset writer
// feeds on. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

namespace media {
class Resampler;
}

class StreamResampler {
 public:
  // nullptr when the rates or channel counts are refused or the media module
  // cannot be loaded.
  static std::unique_ptr<StreamResampler> make(double inRate, uint32_t inChannels, double outRate,
                                               uint32_t outChannels);
  ~StreamResampler();
  StreamResampler(const StreamResampler&) = delete;
  StreamResampler& operator=(const StreamResampler&) = delete;

  // Converts `frames` frames and appends what comes out to `out`; with no
  // input (nullptr) drains what the resampler still holds. False on failure.
  bool convert(const double* in, int64_t frames, std::vector<double>& out);

 private:
  StreamResampler(std::unique_ptr<media::Resampler> resampler, uint32_t outChannels);
  std::unique_ptr<media::Resampler> resampler_;
  uint32_t outChannels_ = 0;
};

}  // namespace platform::audio
