#pragma once
// The samples one node hands to the next during a render pass: one vector of
// 32-bit floats per channel, all of the same length.

#include <cstdint>
#include <vector>

namespace platform::audio {

using AudioChannels = std::vector<std::vector<float>>;

// `channels` × `frames` zeros.
inline AudioChannels silentChannels(uint32_t channels, uint32_t frames) {
  return AudioChannels(channels, std::vector<float>(frames, 0.0f));
}

// `source` fitted to `channels` channels: mono is copied to every channel,
// more channels are averaged into mono, otherwise extra channels are dropped
// and missing ones are silent.
AudioChannels fitChannels(const AudioChannels& source, uint32_t channels, uint32_t frames);

// The same fitting into `out`, whose channels already hold `frames` samples
// each: no allocation, for the render thread. `out` must not be `source`.
void fitChannelsInto(const AudioChannels& source, AudioChannels& out, uint32_t frames);

// Adds `source`, fitted the same way, to `out` (channels of `frames`
// samples each), as a mixer sums its inputs; no allocation.
void addFittedChannels(const AudioChannels& source, AudioChannels& out, uint32_t frames);

}  // namespace platform::audio
