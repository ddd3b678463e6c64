#pragma once
// What a node that changes the pace (varispeed, time-pitch) hands its kernel
// for one slice: input bus 0 at whatever length it came (silence of no length
// when nothing is connected), fitted to the output's channels, and plane
// pointers into both. Kept by the node and refilled each slice, so a steady
// pass allocates nothing.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/audio/format/AudioChannels.h"

namespace platform::audio {

class PacedInput {
 public:
  // This slice's input and output; pointers valid until the next call.
  void take(const std::vector<const AudioChannels*>& inputs, AudioChannels& output) {
    const auto channels = static_cast<uint32_t>(output.size());
    const AudioChannels* source = inputs.empty() ? nullptr : inputs[0];
    frames_ = source && !source->empty() ? static_cast<uint32_t>((*source)[0].size()) : 0;
    in_.resize(channels);
    out_.resize(channels);
    for (uint32_t c = 0; c < channels; ++c) out_[c] = output[c].data();
    // Input that already fits is read where it is: no copy, no pages of
    // its own.
    const bool fits = source && source->size() == channels &&
                      std::all_of(source->begin(), source->end(), [&](const auto& channel) {
                        return channel.size() >= frames_;
                      });
    if (fits) {
      for (uint32_t c = 0; c < channels; ++c) in_[c] = (*source)[c].data();
      return;
    }
    fitted_.resize(channels);
    for (auto& channel : fitted_) channel.assign(frames_, 0.0f);
    if (source) fitChannelsInto(*source, fitted_, frames_);
    for (uint32_t c = 0; c < channels; ++c) in_[c] = fitted_[c].data();
  }

  const float* const* in() const { return in_.data(); }
  uint32_t inFrames() const { return frames_; }
  float* const* out() { return out_.data(); }
  uint32_t channels() const { return static_cast<uint32_t>(out_.size()); }

 private:
  uint32_t frames_ = 0;
  AudioChannels fitted_;
  std::vector<const float*> in_;
  std::vector<float*> out_;
};

}  // namespace platform::audio
