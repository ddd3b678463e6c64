#pragma once
// Stand-in for AVAudioChannelLayout made from a layout tag: the tag's low 16
// bits are its channel count, its high 16 bits the kind of layout. Only
// layouts that name their channel count in the tag are modelled. Immutable;
// safe anywhere.

#include <cstdint>
#include <memory>

#include "platform/audio/format/AVAudioFormat.h"

namespace platform::audio {

using AudioChannelLayoutTag = uint32_t;

// Discrete channels in order, 0 to N − 1: (147 << 16) | N.
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_DiscreteInOrder = 147u << 16;

class AVAudioChannelLayout {
 public:
  // initWithLayoutTag:. nullptr, as the platform refuses, for a tag of no
  // channels.
  static std::shared_ptr<const AVAudioChannelLayout> withLayoutTag(AudioChannelLayoutTag tag);

  AudioChannelLayoutTag layoutTag() const { return tag_; }
  AVAudioChannelCount channelCount() const { return tag_ & 0xFFFFu; }

 private:
  explicit AVAudioChannelLayout(AudioChannelLayoutTag tag) : tag_(tag) {}
  AudioChannelLayoutTag tag_;
};

// initStandardFormatWithSampleRate:channelLayout:: 32-bit float,
// deinterleaved, one channel per channel of the layout, any count. nullptr
// when the rate is not a positive finite number.
std::shared_ptr<const AVAudioFormat> standardFormatWithChannelLayout(
    double sampleRate, const AVAudioChannelLayout& layout);

}  // namespace platform::audio
