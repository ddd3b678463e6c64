#include "platform/audio/format/AudioChannels.h"

#include <algorithm>

namespace platform::audio {

AudioChannels fitChannels(const AudioChannels& source, uint32_t channels, uint32_t frames) {
  AudioChannels out = silentChannels(channels, frames);
  if (source.empty() || channels == 0) return out;
  auto copy = [&](const std::vector<float>& from, std::vector<float>& to) {
    std::copy_n(from.begin(), std::min<size_t>(from.size(), frames), to.begin());
  };
  if (source.size() == 1) {
    for (auto& channel : out) copy(source[0], channel);
  } else if (channels == 1) {
    const float scale = 1.0f / static_cast<float>(source.size());
    for (const auto& channel : source) {
      for (size_t i = 0; i < frames && i < channel.size(); ++i) out[0][i] += channel[i] * scale;
    }
  } else {
    for (size_t c = 0; c < channels && c < source.size(); ++c) copy(source[c], out[c]);
  }
  return out;
}

}  // namespace platform::audio
