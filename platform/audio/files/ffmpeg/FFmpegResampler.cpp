/*
 * Resamples interleaved doubles through libswresample, with one context owned by each object. The
 * factory checks the rates and channel counts and hands over a context only once it is
 * initialised, so the methods use it without a null test. The context keeps samples between calls,
 * so each conversion continues the one before.
 */
#include "platform/audio/files/ffmpeg/FFmpegResampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <climits>
#include <cmath>

namespace platform::audio::media {

namespace {

class FFmpegResampler final : public Resampler {
 public:
  explicit FFmpegResampler(SwrContext* context) : context_(context) {}
  ~FFmpegResampler() override { swr_free(&context_); }

  int64_t outputBound(int64_t frames) noexcept override {
    // The cap of 1073741823 frames keeps the casts to int from changing the count.
    if (frames < 0 || frames > INT32_MAX / 2) return -1;
    return swr_get_out_samples(context_, static_cast<int>(frames));
  }

  int64_t convert(const double* in, int64_t frames, double* out,
                  int64_t capacity) noexcept override {
    if (frames < 0 || frames > INT32_MAX / 2 || capacity < 0 || capacity > INT32_MAX) return -1;
    auto* target = reinterpret_cast<uint8_t*>(out);
    const auto* source = reinterpret_cast<const uint8_t*>(in);
    // A null input passes no frames and flushes the tail the context still holds. One plane
    // pointer each way is enough because the samples are interleaved.
    const int made = swr_convert(context_, &target, static_cast<int>(capacity),
                                 in ? &source : nullptr, in ? static_cast<int>(frames) : 0);
    return made < 0 ? -1 : made;
  }

 private:
  SwrContext* context_;
};

}  // namespace

Resampler* makeFFmpegResampler(double inRate, uint32_t inChannels, double outRate,
                               uint32_t outChannels) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(inRate >= 1 && inRate <= 1e7 && outRate >= 1 && outRate <= 1e7) || inChannels == 0 ||
      outChannels == 0 || inChannels > 64 || outChannels > 64)
    return nullptr;
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, static_cast<int>(inChannels));
  av_channel_layout_default(&outLayout, static_cast<int>(outChannels));
  SwrContext* context = nullptr;
  const int made = swr_alloc_set_opts2(
      &context, &outLayout, AV_SAMPLE_FMT_DBL, static_cast<int>(std::lround(outRate)), &inLayout,
      AV_SAMPLE_FMT_DBL, static_cast<int>(std::lround(inRate)), 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (made < 0 || swr_init(context) < 0) {
    swr_free(&context);
    return nullptr;
  }
  return new FFmpegResampler(context);
}

}  // namespace platform::audio::media
