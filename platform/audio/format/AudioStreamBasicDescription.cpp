/*
 * Renders a stream description, and the format identifier inside it, as text for people to read.
 */
#include "platform/audio/format/AudioStreamBasicDescription.h"

#include <fmt/format.h>

namespace platform::audio {

std::string formatIDString(AudioFormatID id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((id >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

std::string AudioStreamBasicDescription::description() const {
  return fmt::format(
      "mSampleRate: {}, mFormatID: {}, mFormatFlags: {}, mBytesPerPacket: {}, "
      "mFramesPerPacket: {}, mBytesPerFrame: {}, mChannelsPerFrame: {}, mBitsPerChannel: {}, "
      "mReserved: {}",
      mSampleRate, formatIDString(mFormatID), mFormatFlags, mBytesPerPacket, mFramesPerPacket,
      mBytesPerFrame, mChannelsPerFrame, mBitsPerChannel, mReserved);
}

}  // namespace platform::audio
