#pragma once
// One audio device: its name, its input and output channel counts (absent
// when it was described without reading them) and its identifier. A plain
// value; equality and hashing cover all four fields, so an absent count and
// a count of 0 differ.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/audio/hardware/AudioHardware.h"

namespace VoradEri {

using platform::audio::AudioDeviceID;

struct Device {
  std::string name;
  std::optional<int> inputChannelCount;
  std::optional<int> outputChannelCount;
  AudioDeviceID deviceID = 0;

  Device() = default;
  Device(std::string name, std::optional<int> inputChannelCount,
         std::optional<int> outputChannelCount, AudioDeviceID deviceID)
      : name(std::move(name)),
        inputChannelCount(inputChannelCount),
        outputChannelCount(outputChannelCount),
        deviceID(deviceID) {}
  // Reads the name, then the input and output channel counts of the device.
  explicit Device(AudioDeviceID deviceID);
  // Name and identifier only; the third text is accepted and ignored.
  Device(std::string name, AudioDeviceID deviceID, const std::string& ignored = "");

  bool operator==(const Device&) const = default;
  // "<Device: name (id)>".
  std::string debugDescription() const;
  size_t hash() const;
};

}  // namespace VoradEri

template <>
struct std::hash<VoradEri::Device> {
  size_t operator()(const VoradEri::Device& device) const { return device.hash(); }
};
