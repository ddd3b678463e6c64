/*
 * Routes device channels to delivered channels by a list of source indexes. A map is built by
 * identity() or from raw property bytes, and validate() checks it against a device's channel count
 * as a separate step. apply() allocates the output and leaves the routing to applyInto().
 */
#include "platform/audio/hardware/ChannelMap.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {

ChannelMap ChannelMap::identity(uint32_t deviceChannels) {
  std::vector<int32_t> entries(deviceChannels);
  for (uint32_t k = 0; k < deviceChannels; ++k) entries[k] = static_cast<int32_t>(k);
  return ChannelMap(std::move(entries));
}

// A size of 0 gives an empty map, which delivers no channels.
std::optional<ChannelMap> ChannelMap::fromBytes(const void* data, uint32_t size) {
  if (size % sizeof(int32_t) != 0 || (size != 0 && data == nullptr)) return std::nullopt;
  std::vector<int32_t> entries(size / sizeof(int32_t));
  if (size != 0) std::memcpy(entries.data(), data, size);
  return ChannelMap(std::move(entries));
}

OSStatus ChannelMap::validate(uint32_t deviceChannels) const {
  const bool fits = std::all_of(entries_.begin(), entries_.end(), [&](int32_t entry) {
    return entry == -1 || (entry >= 0 && static_cast<uint32_t>(entry) < deviceChannels);
  });
  return fits ? noErr : kAudioUnitErr_InvalidPropertyValue;
}

AudioChannels ChannelMap::apply(const AudioChannels& device, uint32_t frames) const {
  AudioChannels delivered = silentChannels(deliveredChannels(), frames);
  applyInto(device, delivered, frames);
  return delivered;
}

void ChannelMap::applyInto(const AudioChannels& device, AudioChannels& delivered,
                           uint32_t frames) const {
  for (size_t k = 0; k < entries_.size() && k < delivered.size(); ++k) {
    auto& out = delivered[k];
    const size_t length = std::min<size_t>(frames, out.size());
    // Clearing first means a skipped entry, or a source shorter than the output, leaves silence
    // instead of old samples.
    std::fill_n(out.begin(), length, 0.0f);
    const int32_t source = entries_[k];
    // Covers -1 and also a map that was never validated against this device.
    if (source < 0 || static_cast<size_t>(source) >= device.size()) continue;
    const auto& samples = device[static_cast<size_t>(source)];
    std::copy_n(samples.begin(), std::min(length, samples.size()), out.begin());
  }
}

}  // namespace platform::audio
