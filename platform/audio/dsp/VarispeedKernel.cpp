#include "platform/audio/dsp/VarispeedKernel.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

namespace {

// A few blocks of the resampler's output kept ready beyond each slice.
constexpr uint32_t cushionFrames = 256;

}  // namespace

VarispeedKernel::VarispeedKernel() : output_(cushionFrames) {}

VarispeedKernel::~VarispeedKernel() {
  reset();
}

void VarispeedKernel::reset() {
  if (resampler_ != nullptr) soxr_delete(resampler_);
  resampler_ = nullptr;
  channels_ = 0;
  output_.clear();
}

uint32_t VarispeedKernel::inputFramesFor(uint32_t frames, double rate) const {
  return output_.inputFramesFor(frames, bounded(rate, minimumRate, maximumRate, 1));
}

void VarispeedKernel::process(const float* const* in, uint32_t inFrames, float* const* out,
                              uint32_t channelCount, uint32_t frames, double rate) {
  if (channelCount == 0) return;
  const double r = bounded(rate, minimumRate, maximumRate, 1);
  if (resampler_ == nullptr || channels_ != channelCount) {
    reset();
    // Variable rate: the ratio is input frames per output frame, up to the maximum.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(maximumRate, 1, channelCount, &error, &io, &quality, nullptr);
    if (error != nullptr || resampler_ == nullptr) {
      reset();
      for (uint32_t c = 0; c < channelCount; ++c) std::fill_n(out[c], frames, 0.0f);
      return;
    }
    soxr_set_io_ratio(resampler_, r, 0);
    channels_ = channelCount;
    rate_ = r;
    output_.setChannelCount(channelCount);
  } else if (r != rate_) {
    soxr_set_io_ratio(resampler_, r, frames);
    rate_ = r;
  }

  // Room for everything this input can give at the slowest rate, plus what
  // the resampler holds back.
  const size_t room = static_cast<size_t>(std::ceil(inFrames / minimumRate)) + 1024;
  // Kept between slices: a steady slice allocates nothing.
  scratch_.resize(channelCount);
  planes_.resize(channelCount);
  inputs_.resize(channelCount);
  std::vector<float*>& planes = planes_;
  std::vector<const float*>& inputs = inputs_;
  for (uint32_t c = 0; c < channelCount; ++c) {
    if (scratch_[c].size() < room) scratch_[c].resize(room);
    planes[c] = scratch_[c].data();
  }
  size_t consumed = 0;
  while (true) {
    for (uint32_t c = 0; c < channelCount; ++c) inputs[c] = in[c] + consumed;
    size_t used = 0;
    size_t made = 0;
    // Never a null input: to soxr that ends the stream.
    soxr_process(resampler_, inputs.data(), inFrames - consumed, &used, planes.data(), room,
                 &made);
    output_.append(planes.data(), static_cast<uint32_t>(made));
    consumed += used;
    if (consumed >= inFrames && made < room) break;
  }
  output_.take(out, frames);
}

}  // namespace platform::audio
