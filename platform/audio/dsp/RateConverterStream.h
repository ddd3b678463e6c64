#pragma once
// A running sample-rate conversion of deinterleaved 32-bit float channels
// through libsoxr: what a tap asking for another rate than its bus's gets.
// State carries from one block to the next, so blocks join without a seam.
// Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

class RateConverterStream {
 public:
  // nullptr when libsoxr refuses the rates or the channel count.
  static std::unique_ptr<RateConverterStream> make(double inRate, double outRate,
                                                   uint32_t channels);
  ~RateConverterStream();
  RateConverterStream(const RateConverterStream&) = delete;
  RateConverterStream& operator=(const RateConverterStream&) = delete;

  // Converts `frames` frames of `in` (one pointer per channel) and answers
  // what came out, one vector per channel (fewer frames at first: the
  // filter's delay).
  std::vector<std::vector<float>> convert(const std::vector<const float*>& in, uint32_t frames);

 private:
  RateConverterStream() = default;
  void* soxr_ = nullptr;
  uint32_t channels_ = 0;
  double ratio_ = 1;
};

}  // namespace platform::audio
