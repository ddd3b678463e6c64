#pragma once
// Stand-in for AVAudioFormat: an immutable description of PCM audio (sample
// rate, channel count, sample format, interleaving). Formats are shared as
// `std::shared_ptr<const AVAudioFormat>`; the object identity matters to
// callers that compare "the very same format". Safe to read from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace platform::audio {

using AVAudioChannelCount = uint32_t;

enum class AVAudioCommonFormat : uint32_t {
  otherFormat = 0,
  pcmFormatFloat32 = 1,
  pcmFormatFloat64 = 2,
  pcmFormatInt16 = 3,
  pcmFormatInt32 = 4,
};

class AVAudioFormat {
 public:
  // The empty format of the plain initialiser: rate 0, no channels, otherFormat.
  AVAudioFormat() = default;

  // A PCM format with the given sample format. Answers nullptr, as the platform
  // does, when the rate is not a positive finite number or the channel count is
  // outside 1...2 (more channels need a channel layout, which this model lacks).
  static std::shared_ptr<const AVAudioFormat> withCommonFormat(AVAudioCommonFormat format,
                                                               double sampleRate,
                                                               AVAudioChannelCount channels,
                                                               bool interleaved);
  // The standard format: 32-bit float, not interleaved. nullptr when refused.
  static std::shared_ptr<const AVAudioFormat> standardFormat(double sampleRate,
                                                             AVAudioChannelCount channels);
  // initWithStreamDescription:, for any stream a file or an asset may hold
  // (compressed, 24-bit, many channels). nullptr when there is no channel or
  // the rate is negative or not finite; a rate of 0 is kept as given.
  static std::shared_ptr<const AVAudioFormat> withStreamDescription(
      const AudioStreamBasicDescription& description);

  double sampleRate() const { return sampleRate_; }
  AVAudioChannelCount channelCount() const { return channelCount_; }
  AVAudioCommonFormat commonFormat() const { return commonFormat_; }
  bool isInterleaved() const { return interleaved_; }
  // True for 32-bit float, not interleaved.
  bool isStandard() const;
  // The stream the format stands for.
  const AudioStreamBasicDescription& streamDescription() const { return stream_; }
  // The settings dictionary: format identifier, rate, channels and, for
  // linear PCM, bit depth, float, big-endian and non-interleaved flags.
  AudioSettings settings() const;
  // "<AVAudioFormat: 2 ch, 44100 Hz, Float32, deinterleaved>".
  std::string description() const;

  bool operator==(const AVAudioFormat&) const = default;

 private:
  AVAudioFormat(AVAudioCommonFormat format, double sampleRate, AVAudioChannelCount channels,
                bool interleaved);

  double sampleRate_ = 0;
  AVAudioChannelCount channelCount_ = 0;
  AVAudioCommonFormat commonFormat_ = AVAudioCommonFormat::otherFormat;
  bool interleaved_ = false;
  AudioStreamBasicDescription stream_{};
};

}  // namespace platform::audio
