/*
 * Builds immutable audio formats along two paths and reports them as settings or text. Common
 * formats start from a sample kind, and the constructor derives the stream description from it.
 * Stream descriptions go the other way: the sample kind is worked out from the fields, and the
 * given description is then kept whole. Later answers draw on both the summary fields and the
 * stored stream, so the two must agree.
 */
#include "platform/audio/format/AVAudioFormat.h"

#include <cmath>

namespace platform::audio {

AVAudioFormat::AVAudioFormat(AVAudioCommonFormat format, double sampleRate,
                             AVAudioChannelCount channels, bool interleaved)
    : sampleRate_(sampleRate),
      channelCount_(channels),
      commonFormat_(format),
      interleaved_(interleaved) {
  uint32_t bytes = 0;
  AudioFormatFlags flags = kAudioFormatFlagIsPacked;
  switch (format) {
    case AVAudioCommonFormat::pcmFormatFloat32:
      bytes = 4, flags |= kAudioFormatFlagIsFloat;
      break;
    case AVAudioCommonFormat::pcmFormatFloat64:
      bytes = 8, flags |= kAudioFormatFlagIsFloat;
      break;
    case AVAudioCommonFormat::pcmFormatInt16:
      bytes = 2, flags |= kAudioFormatFlagIsSignedInteger;
      break;
    case AVAudioCommonFormat::pcmFormatInt32:
      bytes = 4, flags |= kAudioFormatFlagIsSignedInteger;
      break;
    // Leaves a sample size of 0, which is harmless because withStreamDescription, the one caller
    // that passes this kind, replaces the whole stream afterwards.
    case AVAudioCommonFormat::otherFormat:
      break;
  }
  if (!interleaved) flags |= kAudioFormatFlagIsNonInterleaved;
  // A frame covers every channel when interleaved but one channel's sample when not: stereo Int16
  // gives 2 * 2 = 4 bytes interleaved and 2 bytes per plane otherwise.
  uint32_t frameBytes = interleaved ? bytes * channels : bytes;
  stream_ = {
      sampleRate, kAudioFormatLinearPCM, flags, frameBytes, 1, frameBytes, channels, bytes * 8, 0};
}

std::shared_ptr<const AVAudioFormat> AVAudioFormat::withCommonFormat(AVAudioCommonFormat format,
                                                                     double sampleRate,
                                                                     AVAudioChannelCount channels,
                                                                     bool interleaved) {
  bool rateValid = std::isfinite(sampleRate) && sampleRate > 0;
  bool channelsValid = channels >= 1 && channels <= 2;
  if (format == AVAudioCommonFormat::otherFormat || !rateValid || !channelsValid) return nullptr;
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<const AVAudioFormat>(
      new AVAudioFormat(format, sampleRate, channels, interleaved));
}

std::shared_ptr<const AVAudioFormat> AVAudioFormat::standardFormat(double sampleRate,
                                                                   AVAudioChannelCount channels) {
  return withCommonFormat(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false);
}

bool AVAudioFormat::isStandard() const {
  return commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 && !interleaved_;
}

}  // namespace platform::audio

namespace platform::audio {

std::shared_ptr<const AVAudioFormat> AVAudioFormat::withStreamDescription(
    const AudioStreamBasicDescription& d) {
  // Unlike withCommonFormat, this lets a rate of 0 and more than two channels through.
  if (d.mChannelsPerFrame == 0 || !std::isfinite(d.mSampleRate) || d.mSampleRate < 0)
    return nullptr;
  // Stays otherFormat unless a test below matches, so compressed streams and 24-bit PCM end up
  // there and are still accepted.
  auto common = AVAudioCommonFormat::otherFormat;
  if (d.isLinearPCM()) {
    if (d.isFloat() && d.mBitsPerChannel == 32) common = AVAudioCommonFormat::pcmFormatFloat32;
    if (d.isFloat() && d.mBitsPerChannel == 64) common = AVAudioCommonFormat::pcmFormatFloat64;
    if (d.isSignedInteger() && d.mBitsPerChannel == 16)
      common = AVAudioCommonFormat::pcmFormatInt16;
    if (d.isSignedInteger() && d.mBitsPerChannel == 32)
      common = AVAudioCommonFormat::pcmFormatInt32;
    // Samples in the other byte order are not one of the native common formats.
    if (d.isBigEndian() && d.mBitsPerChannel > 8) common = AVAudioCommonFormat::otherFormat;
  }
  // A single channel counts as not interleaved even without the non-interleaved flag, so a mono
  // 32-bit float stream in native byte order is standard. withCommonFormat, by contrast, keeps the
  // interleaving its caller asked for.
  std::shared_ptr<AVAudioFormat> format(
      new AVAudioFormat(common, d.mSampleRate, d.mChannelsPerFrame,
                        !d.isNonInterleaved() && d.mChannelsPerFrame > 1));
  // Puts the caller's description in place of the derived one, which would lose the format
  // identifier, flags and sizes of a compressed or 24-bit stream. It has to happen here, while the
  // pointer is still to a non-const object.
  format->stream_ = d;
  return format;
}

AudioSettings AVAudioFormat::settings() const {
  AudioSettings settings{{AVFormatIDKey, static_cast<int64_t>(stream_.mFormatID)},
                         {AVSampleRateKey, stream_.mSampleRate},
                         {AVNumberOfChannelsKey, static_cast<int64_t>(stream_.mChannelsPerFrame)}};
  if (stream_.isLinearPCM()) {
    settings[AVLinearPCMBitDepthKey] = static_cast<int64_t>(stream_.mBitsPerChannel);
    // These flags come from the stream, not from the summary fields: a mono stream without the
    // non-interleaved flag gives false here although isInterleaved() is false as well.
    settings[AVLinearPCMIsFloatKey] = stream_.isFloat();
    settings[AVLinearPCMIsBigEndianKey] = stream_.isBigEndian();
    settings[AVLinearPCMIsNonInterleaved] = stream_.isNonInterleaved();
  }
  return settings;
}

std::string AVAudioFormat::description() const {
  std::string sampleKind;
  switch (commonFormat_) {
    case AVAudioCommonFormat::pcmFormatFloat32:
      sampleKind = "Float32";
      break;
    case AVAudioCommonFormat::pcmFormatFloat64:
      sampleKind = "Float64";
      break;
    case AVAudioCommonFormat::pcmFormatInt16:
      sampleKind = "Int16";
      break;
    case AVAudioCommonFormat::pcmFormatInt32:
      sampleKind = "Int32";
      break;
    case AVAudioCommonFormat::otherFormat:
      // The identifier alone would not tell one uncommon PCM depth from another, so linear PCM
      // also gets its bit depth, such as " 24-bit".
      sampleKind = formatIDString(stream_.mFormatID);
      if (stream_.isLinearPCM())
        sampleKind += " " + std::to_string(stream_.mBitsPerChannel) + "-bit";
      break;
  }
  // The cast drops any fraction of the rate, so 22050.5 is shown as 22050 Hz.
  return "<AVAudioFormat: " + std::to_string(channelCount_) + " ch, " +
         std::to_string(static_cast<int64_t>(sampleRate_)) + " Hz, " + sampleKind +
         (interleaved_ ? ", interleaved>" : ", deinterleaved>");
}

}  // namespace platform::audio
