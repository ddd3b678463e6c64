#pragma once
// An input unit's channel map (kAudioOutputUnitProperty_ChannelMap, output
// scope, element 1), shared by every input path, simulated or real: delivered
// channel k carries device channel map[k]; an entry of -1 delivers silence.
// A map naming a channel the device does not have is refused as the
// platform refuses it, and the unit keeps its previous map.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/format/AudioChannels.h"
#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

class ChannelMap {
 public:
  // The identity over `deviceChannels` channels.
  static ChannelMap identity(uint32_t deviceChannels);
  // The map held in a property value: consecutive SInt32s. None for a size
  // that is not a whole number of entries.
  static std::optional<ChannelMap> fromBytes(const void* data, uint32_t size);

  explicit ChannelMap(std::vector<int32_t> entries) : entries_(std::move(entries)) {}

  const std::vector<int32_t>& entries() const { return entries_; }
  // The channels delivered: one per entry.
  uint32_t deliveredChannels() const { return static_cast<uint32_t>(entries_.size()); }

  // noErr when every entry is -1 or a channel below `deviceChannels`;
  // kAudioUnitErr_InvalidPropertyValue otherwise.
  OSStatus validate(uint32_t deviceChannels) const;

  // What the unit delivers from `device` (one vector per device channel, each
  // of `frames` samples): channel k is device channel entries()[k], silence
  // for -1 or a channel `device` lacks.
  AudioChannels apply(const AudioChannels& device, uint32_t frames) const;
  // The same into `delivered` (one vector per entry, each of `frames`
  // samples): no allocation, for the render thread.
  void applyInto(const AudioChannels& device, AudioChannels& delivered, uint32_t frames) const;

  bool operator==(const ChannelMap&) const = default;

 private:
  std::vector<int32_t> entries_;
};

}  // namespace platform::audio
