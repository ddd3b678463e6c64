#pragma once
// Reaching sample f of channel c of a 32-bit float buffer whatever its layout:
// a deinterleaved buffer keeps channel c in plane c, an interleaved one keeps
// every channel in plane 0 at index f × stride + c. The buffer operations go
// through it so that an interleaved buffer is never read past its one plane.

#include "platform/audio/format/AVAudioPCMBuffer.h"

namespace VoradEri {

class BufferSamples {
 public:
  // Views `buffer`, which must outlive this object.
  explicit BufferSamples(const platform::audio::AVAudioPCMBuffer& buffer)
      : planes_(buffer.floatChannelData()),
        interleaved_(buffer.format()->isInterleaved()),
        stride_(buffer.stride()),
        channels_(buffer.format()->channelCount()) {}

  // False for buffers of other sample kinds; then no sample may be reached.
  bool hasFloatData() const { return planes_ != nullptr; }
  uint32_t channelCount() const { return channels_; }

  // Whether each channel's samples lie one after another, in `plane(c)`: the
  // operations' fast road, a pass over contiguous floats the compiler can
  // vectorise.
  bool contiguous() const { return !interleaved_ || (channels_ == 1 && stride_ == 1); }
  float* plane(uint32_t channel) const { return planes_[interleaved_ ? 0 : channel]; }

  float& operator()(uint32_t channel, uint64_t frame) const {
    return interleaved_ ? planes_[0][frame * stride_ + channel] : planes_[channel][frame];
  }

 private:
  float* const* planes_;
  bool interleaved_;
  uint32_t stride_;
  uint32_t channels_;
};

}  // namespace VoradEri
