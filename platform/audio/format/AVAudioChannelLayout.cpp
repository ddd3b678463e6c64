/*
 * Builds layouts from tags and deinterleaved 32-bit float formats from layouts. The format is made
 * from a stream description because the common-format factory refuses more than two channels.
 */
#include "platform/audio/format/AVAudioChannelLayout.h"

#include <cmath>

namespace platform::audio {

std::shared_ptr<const AVAudioChannelLayout> AVAudioChannelLayout::withLayoutTag(
    AudioChannelLayoutTag tag) {
  if ((tag & 0xFFFFu) == 0) return nullptr;
  return std::shared_ptr<const AVAudioChannelLayout>(new AVAudioChannelLayout(tag));
}

std::shared_ptr<const AVAudioFormat> standardFormatWithChannelLayout(
    double sampleRate, const AVAudioChannelLayout& layout) {
  // A rate of 0 must be refused here, since withStreamDescription would accept it.
  if (!std::isfinite(sampleRate) || sampleRate <= 0) return nullptr;
  const AudioStreamBasicDescription stream{
      sampleRate,
      kAudioFormatLinearPCM,
      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
      4,
      1,
      4,
      layout.channelCount(),
      32,
      0};
  return AVAudioFormat::withStreamDescription(stream);
}

}  // namespace platform::audio
