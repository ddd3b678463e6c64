#include "platform/audio/format/AudioChannels.h"

#include <algorithm>

namespace platform::audio {

namespace {

// `to[i] += from[i]` in blocks of a fixed count with unaliased pointers: GCC
// at -O2 vectorises only a loop whose vector code replaces the scalar code
// outright, with no run-time alias check (its very cheap cost model).
void addSamples(float* __restrict to, const float* __restrict from, size_t count) {
  constexpr size_t block = 16;
  size_t i = 0;
  for (; i + block <= count; i += block)
    for (size_t k = 0; k < block; ++k) to[i + k] += from[i + k];
  for (; i < count; ++i) to[i] += from[i];
}

}  // namespace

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

void fitChannelsInto(const AudioChannels& source, AudioChannels& out, uint32_t frames) {
  for (auto& channel : out) std::fill_n(channel.begin(), std::min<size_t>(frames, channel.size()), 0.0f);
  addFittedChannels(source, out, frames);
}

void addFittedChannels(const AudioChannels& source, AudioChannels& out, uint32_t frames) {
  const size_t channels = out.size();
  if (source.empty() || channels == 0) return;
  auto bound = [&](const std::vector<float>& a, const std::vector<float>& b) {
    return std::min<size_t>({a.size(), b.size(), frames});
  };
  if (source.size() == 1) {
    for (auto& channel : out) {
      addSamples(channel.data(), source[0].data(), bound(source[0], channel));
    }
  } else if (channels == 1) {
    // Summed in the order fitChannels sums, so both give the same samples.
    const float scale = 1.0f / static_cast<float>(source.size());
    const size_t n = std::min<size_t>(out[0].size(), frames);
    for (size_t i = 0; i < n; ++i) {
      float sum = 0;
      for (const auto& channel : source)
        if (i < channel.size()) sum += channel[i] * scale;
      out[0][i] += sum;
    }
  } else {
    for (size_t c = 0; c < channels && c < source.size(); ++c) {
      addSamples(out[c].data(), source[c].data(), bound(source[c], out[c]));
    }
  }
}

}  // namespace platform::audio
