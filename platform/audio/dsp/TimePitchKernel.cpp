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
// The crossfade into and out of bypass, in output frames.
constexpr uint32_t fadeFrames = 512;
// Input kept beyond what bypass may have to play again.
constexpr uint64_t historyMargin = 16384;
constexpr size_t historyReserve = 81920;

}  // namespace

TimePitchKernel::TimePitchKernel() : output_(cushionFrames) {}

TimePitchKernel::~TimePitchKernel() = default;

void TimePitchKernel::reset() {
  // The stretcher and the buffers are kept for the next stream: rebuilt at
  // every reset they came to several megabytes of blocks taken and freed
  // again, which the C library keeps fragmented. The stretcher restarts
  // from its own reset when the next stream starts.
  streaming_ = false;
  output_.clear();
  for (auto& channel : history_) channel.clear();
  historyStart_ = 0;
  inputEnd_ = 0;
  madeAt_ = 0;
  copying_ = false;
  copied_ = 0;
  for (auto& channel : fadeFrom_) channel.clear();
  faded_ = 0;
}

uint32_t TimePitchKernel::inputFramesFor(uint32_t frames, double rate, bool bypass) const {
  // Into bypass, what waits is dropped for the input it came from: ask as
  // if nothing waited.
  if (bypass) return copying_ || !streaming_ ? output_.inputFramesFor(frames, 1) : frames + cushionFrames;
  const int ready = streaming_ && !copying_ ? std::max(0, stretcher_->available()) : 0;
  return output_.inputFramesFor(frames, bounded(rate, minimumRate, maximumRate, 1),
                                static_cast<uint32_t>(ready));
}

void TimePitchKernel::start(double sr, double r, double pitch) {
  // The faster (R2) engine with its quickest pitch path: the finer R3 sounds
  // a little cleaner but renders only 6 to 16 times real time, too slow
  // beside the rest of a graph. No threads of its own on the render thread.
  // A stretcher made for these channels and this rate is reset rather than
  // made again: after its reset it behaves as new, at the ratios set here.
  if (stretcher_ && stretcherChannels_ == channels_ && stretcherRate_ == sr) {
    stretcher_->reset();
    stretcher_->setTimeRatio(1.0 / r);
    stretcher_->setPitchScale(pitch);
  } else {
    stretcher_ = std::make_unique<RubberBandStretcher>(
        static_cast<size_t>(sr), channels_,
        RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFaster |
            RubberBandStretcher::OptionPitchHighSpeed | RubberBandStretcher::OptionThreadingNever,
        1.0 / r, pitch);
    stretcherChannels_ = channels_;
    stretcherRate_ = sr;
  }
  stretcher_->setMaxProcessSize(blockFrames);
  streaming_ = true;
  sampleRate_ = sr;
  rate_ = r;
  pitch_ = pitch;
  // Start aligned: silence the stretcher asks to be primed with, and the
  // output it owes for it dropped.
  zeros_.resize(blockFrames, 0.0f);
  silent_.assign(channels_, zeros_.data());
  for (size_t pad = stretcher_->getPreferredStartPad(); pad > 0;) {
    const size_t n = std::min<size_t>(pad, blockFrames);
    stretcher_->process(silent_.data(), n, false);
    pad -= n;
  }
  discard_ = stretcher_->getStartDelay();
}

void TimePitchKernel::append(float* const* planes, uint32_t frames) {
  if (!fadeFrom_.empty() && faded_ < fadeFrom_[0].size()) {
    const size_t length = fadeFrom_[0].size();
    for (uint32_t c = 0; c < channels_; ++c) {
      for (size_t i = 0, at = faded_; i < frames && at < length; ++i, ++at) {
        const float g = static_cast<float>(at + 1) / static_cast<float>(length + 1);
        planes[c][i] = fadeFrom_[c][at] + g * (planes[c][i] - fadeFrom_[c][at]);
      }
    }
    faded_ += frames;
  }
  output_.append(planes, frames);
}

void TimePitchKernel::boundMadeAt() {
  // madeAt_ counts the output made at the rate of the moment, but after a
  // change the stretcher evens its output out against the new ratio over
  // input it took at the old one, so while the rate keeps moving the count
  // falls behind, always the same way: the history kept for bypass grew for
  // as long as it moved, and bypass would play seconds again. The input the
  // stretcher can really hold unmade is bounded (a few latencies of output
  // at the rate, and its analysis window of input, wider at slow rates):
  // the count is kept within that.
  const double latency = static_cast<double>(stretcher_->getStartDelay());
  const double held =
      (4 * latency + blockFrames) * rate_ + 48 * latency + 2.0 * blockFrames;
  madeAt_ = std::max(madeAt_, static_cast<double>(inputEnd_) - held);
}

void TimePitchKernel::trimHistory() {
  // Bypass may play again from what the listener hears now: the input since
  // then, and a margin.
  const double ahead = static_cast<double>(inputEnd_) - madeAt_ + output_.waiting() * rate_;
  const auto keep = static_cast<uint64_t>(std::max(0.0, ahead)) + historyMargin;
  if (history_.empty() || history_[0].size() <= 2 * keep) return;
  const auto drop = static_cast<std::ptrdiff_t>(history_[0].size() - keep);
  for (auto& channel : history_) channel.erase(channel.begin(), channel.begin() + drop);
  historyStart_ += static_cast<uint64_t>(drop);
}

void TimePitchKernel::process(const float* const* in, uint32_t inFrames, float* const* out,
                              uint32_t channelCount, uint32_t frames, double sampleRate,
                              double rate, double pitchRatio, bool bypass) {
  if (channelCount == 0) return;
  const double r = bounded(rate, minimumRate, maximumRate, 1);
  const double pitch = bounded(pitchRatio, 0.25, 4, 1);
  const double sr = usableSampleRate(sampleRate);
  if (channels_ != channelCount || sampleRate_ != sr) {
    reset();
    channels_ = channelCount;
    sampleRate_ = sr;
    output_.setChannelCount(channelCount);
    history_.resize(channelCount);
    // Room for the history's cycle at moderate rates (trimmed at twice what
    // it keeps): a running stream allocates no more.
    for (auto& channel : history_) channel.reserve(historyReserve);
  }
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
      append(planes.data(), static_cast<uint32_t>(got - dropped));
      madeAt_ += static_cast<double>(got - dropped) * rate_;
      if (got == 0) break;
    }
  };
  // Stream frames [from, inputEnd_) of the history through the stretcher.
  auto stretch = [&](uint64_t from) {
    for (uint64_t done = from; done < inputEnd_;) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(inputEnd_ - done, blockFrames));
      for (uint32_t c = 0; c < channelCount; ++c)
        inputs[c] = history_[c].data() + (done - historyStart_);
      stretcher_->process(inputs.data(), n, false);
      done += n;
      drain();
    }
    drain();
  };

  if (bypass && !copying_) {
    copying_ = true;
    copied_ = inputEnd_;
    if (streaming_) {
      // What waits was made ahead of the listener: dropped, and the input
      // it came from copied instead, faded in over its first frames.
      const double heard = madeAt_ - output_.waiting() * rate_;
      output_.takeBack(output_.waiting(), fadeFrom_);
      for (auto& channel : fadeFrom_) channel.resize(std::min<size_t>(channel.size(), fadeFrames));
      faded_ = 0;
      copied_ = static_cast<uint64_t>(std::clamp<double>(std::round(heard),
                                                         static_cast<double>(historyStart_),
                                                         static_cast<double>(inputEnd_)));
      streaming_ = false;
    }
  }
  uint64_t restartAt = inputEnd_;
  if (!bypass && copying_) {
    // The stretcher takes over a crossfade's length before the end of what
    // was copied, fading in over those frames.
    copying_ = false;
    output_.takeBack(fadeFrames, fadeFrom_);
    faded_ = 0;
    restartAt = copied_ - std::min<uint64_t>(fadeFrom_.empty() ? 0 : fadeFrom_[0].size(),
                                             copied_ - historyStart_);
  }

  for (uint32_t c = 0; c < channelCount; ++c)
    history_[c].insert(history_[c].end(), in[c], in[c] + inFrames);
  inputEnd_ += inFrames;

  if (copying_) {
    const auto count = static_cast<uint32_t>(inputEnd_ - copied_);
    for (uint32_t c = 0; c < channelCount; ++c) {
      if (scratch_[c].size() < count) scratch_[c].resize(count);
      std::copy_n(history_[c].begin() + static_cast<std::ptrdiff_t>(copied_ - historyStart_), count,
                  scratch_[c].begin());
      planes[c] = scratch_[c].data();
    }
    append(planes.data(), count);
    copied_ = inputEnd_;
  } else {
    if (!streaming_) {
      start(sr, r, pitch);
      madeAt_ = static_cast<double>(restartAt);
    } else {
      restartAt = inputEnd_ - inFrames;
    }
    if (r != rate_) stretcher_->setTimeRatio(1.0 / r), rate_ = r;
    if (pitch != pitch_) stretcher_->setPitchScale(pitch), pitch_ = pitch;
    stretch(restartAt);
    boundMadeAt();
  }
  trimHistory();
  output_.take(out, frames);
}

}  // namespace platform::audio
