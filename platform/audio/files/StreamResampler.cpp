#include "platform/audio/files/StreamResampler.h"

#include <algorithm>

#include "platform/audio/files/MediaModule.h"

namespace platform::audio {

StreamResampler::StreamResampler(std::unique_ptr<media::Resampler> resampler, uint32_t outChannels)
    : resampler_(std::move(resampler)), outChannels_(outChannels) {}
StreamResampler::~StreamResampler() = default;

std::unique_ptr<StreamResampler> StreamResampler::make(double inRate, uint32_t inChannels,
                                                       double outRate, uint32_t outChannels) {
  const media::Codecs* codecs = mediaCodecs();
  if (!codecs) return nullptr;
  std::unique_ptr<media::Resampler> resampler(
      codecs->makeResampler(inRate, inChannels, outRate, outChannels));
  if (!resampler) return nullptr;
  return std::unique_ptr<StreamResampler>(new StreamResampler(std::move(resampler), outChannels));
}

bool StreamResampler::convert(const double* in, int64_t frames, std::vector<double>& out) {
  // An upper bound of what this input (or the drain) can give: one call takes it all.
  const int64_t capacity = resampler_->outputBound(in ? frames : 0);
  if (capacity < 0) return false;
  if (capacity == 0) return true;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(capacity) * outChannels_);
  const int64_t made = resampler_->convert(in, frames, out.data() + start, capacity);
  out.resize(start + static_cast<size_t>(std::max<int64_t>(made, 0)) * outChannels_);
  return made >= 0;
}

}  // namespace platform::audio
