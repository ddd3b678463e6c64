#include "platform/audio/dsp/TimePitchKernel.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

namespace {

using RubberBand::RubberBandStretcher;

// The stretcher hands out a block of a few hundred frames at a time (more at
// slow rates): this much kept ready beyond each slice means a running unit
// never leaves a slice short.
constexpr uint32_t cushionFrames = 4096;
// The most frames one call of the stretcher takes.
constexpr uint32_t blockFrames = 2048;

}  // namespace

TimePitchKernel::TimePitchKernel() : output_(cushionFrames) {}

TimePitchKernel::~TimePitchKernel() = default;

void TimePitchKernel::reset() {
  stretcher_.reset();
  channels_ = 0;
  output_.clear();
}

uint32_t TimePitchKernel::inputFramesFor(uint32_t frames, double rate) const {
  const int ready = stretcher_ ? std::max(0, stretcher_->available()) : 0;
  return output_.inputFramesFor(frames, bounded(rate, minimumRate, maximumRate, 1),
                                static_cast<uint32_t>(ready));
}

void TimePitchKernel::process(const float* const* in, uint32_t inFrames, float* const* out,
                              uint32_t channelCount, uint32_t frames, double sampleRate,
                              double rate, double pitchRatio) {
  if (channelCount == 0) return;
  const double r = bounded(rate, minimumRate, maximumRate, 1);
  const double pitch = bounded(pitchRatio, 0.25, 4, 1);
  const double sr = usableSampleRate(sampleRate);
  if (!stretcher_ || channels_ != channelCount || sampleRate_ != sr) {
    reset();
    // The faster (R2) engine with its quickest pitch path: the finer R3 sounds
    // a little cleaner but renders only 6 to 16 times real time, too slow
    // beside the rest of a graph. No threads of its own on the render thread.
    stretcher_ = std::make_unique<RubberBandStretcher>(
        static_cast<size_t>(sr), channelCount,
        RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFaster |
            RubberBandStretcher::OptionPitchHighSpeed |
            RubberBandStretcher::OptionThreadingNever,
        1.0 / r, pitch);
    stretcher_->setMaxProcessSize(blockFrames);
    channels_ = channelCount;
    sampleRate_ = sr;
    rate_ = r;
    pitch_ = pitch;
    output_.setChannelCount(channelCount);
    // Start aligned: silence the stretcher asks to be primed with, and the
    // output it owes for it dropped.
    const std::vector<float> zeros(blockFrames, 0.0f);
    const std::vector<const float*> silent(channelCount, zeros.data());
    for (size_t pad = stretcher_->getPreferredStartPad(); pad > 0;) {
      const size_t n = std::min<size_t>(pad, blockFrames);
      stretcher_->process(silent.data(), n, false);
      pad -= n;
    }
    discard_ = stretcher_->getStartDelay();
  }
  if (r != rate_) stretcher_->setTimeRatio(1.0 / r), rate_ = r;
  if (pitch != pitch_) stretcher_->setPitchScale(pitch), pitch_ = pitch;

  // Kept between slices: a steady slice allocates nothing of ours.
  scratch_.resize(channelCount);
  planes_.resize(channelCount);
  inputs_.resize(channelCount);
  std::vector<float*>& planes = planes_;
  std::vector<const float*>& inputs = inputs_;
  auto drain = [&] {
    for (int ready = stretcher_->available(); ready > 0; ready = stretcher_->available()) {
      const auto n = static_cast<size_t>(ready);
      for (uint32_t c = 0; c < channelCount; ++c) {
        if (scratch_[c].size() < n) scratch_[c].resize(n);
        planes[c] = scratch_[c].data();
      }
      const size_t got = stretcher_->retrieve(planes.data(), n);
      const size_t dropped = std::min(discard_, got);
      discard_ -= dropped;
      for (uint32_t c = 0; c < channelCount; ++c) planes[c] += dropped;
      output_.append(planes.data(), static_cast<uint32_t>(got - dropped));
      if (got == 0) break;
    }
  };
  for (uint32_t done = 0; done < inFrames;) {
    const uint32_t n = std::min(inFrames - done, blockFrames);
    for (uint32_t c = 0; c < channelCount; ++c) inputs[c] = in[c] + done;
    stretcher_->process(inputs.data(), n, false);
    done += n;
    drain();
  }
  drain();
  output_.take(out, frames);
}

}  // namespace platform::audio
