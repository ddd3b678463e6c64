#include "platform/audio/dsp/StreamResampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <climits>
#include <cmath>

namespace platform::audio {

std::unique_ptr<StreamResampler> StreamResampler::make(double inRate, uint32_t inChannels,
                                                       double outRate, uint32_t outChannels) {
  if (!(inRate >= 1 && inRate <= 1e7 && outRate >= 1 && outRate <= 1e7) || inChannels == 0 ||
      outChannels == 0 || inChannels > 64 || outChannels > 64)
    return nullptr;
  std::unique_ptr<StreamResampler> resampler(new StreamResampler);
  AVChannelLayout in, out;
  av_channel_layout_default(&in, static_cast<int>(inChannels));
  av_channel_layout_default(&out, static_cast<int>(outChannels));
  SwrContext* context = nullptr;
  const int made = swr_alloc_set_opts2(
      &context, &out, AV_SAMPLE_FMT_DBL, static_cast<int>(std::lround(outRate)), &in,
      AV_SAMPLE_FMT_DBL, static_cast<int>(std::lround(inRate)), 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  resampler->context_ = context;
  if (made < 0 || swr_init(context) < 0) return nullptr;
  resampler->outChannels_ = outChannels;
  return resampler;
}

StreamResampler::~StreamResampler() {
  swr_free(&context_);
}

bool StreamResampler::convert(const double* in, int64_t frames, std::vector<double>& out) {
  if (frames < 0 || frames > INT32_MAX / 2) return false;
  // An upper bound of what this input (or the drain) can give: one call takes it all.
  const int capacity = swr_get_out_samples(context_, in ? static_cast<int>(frames) : 0);
  if (capacity < 0) return false;
  if (capacity == 0) return true;
  std::vector<double> chunk(static_cast<size_t>(capacity) * outChannels_);
  auto* target = reinterpret_cast<uint8_t*>(chunk.data());
  const auto* source = reinterpret_cast<const uint8_t*>(in);
  const int made = swr_convert(context_, &target, capacity, in ? &source : nullptr,
                               in ? static_cast<int>(frames) : 0);
  if (made < 0) return false;
  out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(made) * outChannels_);
  return true;
}

}  // namespace platform::audio
