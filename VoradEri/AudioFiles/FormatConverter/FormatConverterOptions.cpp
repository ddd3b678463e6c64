#include "VoradEri/AudioFiles/FormatConverter/FormatConverterOptions.h"

#include <algorithm>

#include "platform/foundation/URLPath.h"

namespace VoradEri {

FormatConverterOptions::FormatConverterOptions(std::optional<std::string> format,
                                               std::optional<double> sampleRate,
                                               std::optional<uint32_t> bitDepth,
                                               std::optional<uint32_t> channels)
    : format(std::move(format)), sampleRate(sampleRate), bitDepth(bitDepth), channels(channels) {}

FormatConverterOptions::FormatConverterOptions(const platform::audio::AVAudioFile& audioFile) {
  const auto& stream = audioFile.fileFormat()->streamDescription();
  format = platform::foundation::URLPath::pathExtension(audioFile.url());
  sampleRate = stream.mSampleRate;
  bitDepth = stream.mBitsPerChannel;
  channels = stream.mChannelsPerFrame;
}

std::optional<FormatConverterOptions> FormatConverterOptions::fromURL(const std::string& url) {
  try {
    return FormatConverterOptions(*platform::audio::AVAudioFile::forReading(url));
  } catch (const platform::audio::AudioError&) {
    return std::nullopt;
  }
}

void FormatConverterOptions::setBitRate(uint32_t bitRate) {
  bitRate_ = std::clamp<uint32_t>(bitRate, 64000, 320000);
}

}  // namespace VoradEri
