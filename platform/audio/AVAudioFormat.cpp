/*
 * Builds immutable audio formats through factories that answer null for settings they do not
 * accept. standardFormat goes through withCommonFormat, so both apply the same checks and callers
 * of either must test the result.
 */
#include "platform/audio/AVAudioFormat.h"

#include <cmath>

namespace platform::audio {

AVAudioFormat::AVAudioFormat(AVAudioCommonFormat format, double sampleRate,
                             AVAudioChannelCount channels, bool interleaved)
    : sampleRate_(sampleRate),
      channelCount_(channels),
      commonFormat_(format),
      interleaved_(interleaved) {}

std::shared_ptr<const AVAudioFormat> AVAudioFormat::withCommonFormat(AVAudioCommonFormat format,
                                                                     double sampleRate,
                                                                     AVAudioChannelCount channels,
                                                                     bool interleaved) {
  // isfinite turns away NaN and infinity, and the comparison turns away zero and negative rates.
  bool rateValid = std::isfinite(sampleRate) && sampleRate > 0;
  // Mono and stereo only: 44100 Hz with 2 channels gives a format, with 3 channels null.
  bool channelsValid = channels >= 1 && channels <= 2;
  if (format == AVAudioCommonFormat::otherFormat || !rateValid || !channelsValid) return nullptr;
  return std::shared_ptr<const AVAudioFormat>(
      new AVAudioFormat(format, sampleRate, channels, interleaved));
}

std::shared_ptr<const AVAudioFormat> AVAudioFormat::standardFormat(double sampleRate,
                                                                   AVAudioChannelCount channels) {
  return withCommonFormat(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false);
}

// Rate and channel count play no part: whatever standardFormat returns is standard, and so is an
// equivalent format from withCommonFormat.
bool AVAudioFormat::isStandard() const {
  return commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 && !interleaved_;
}

}  // namespace platform::audio
