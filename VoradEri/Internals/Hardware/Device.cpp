#include "VoradEri/Internals/Hardware/Device.h"

#include "VoradEri/Internals/Hardware/DeviceUtils.h"

namespace VoradEri {

namespace {

void combine(size_t& seed, size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void combineCount(size_t& seed, const std::optional<int>& count) {
  combine(seed, count ? 1 : 0);
  if (count) combine(seed, std::hash<int>{}(*count));
}

}  // namespace

Device::Device(AudioDeviceID deviceID) : deviceID(deviceID) {
  name = deviceName(deviceID);
  inputChannelCount = inputChannels(deviceID);
  outputChannelCount = outputChannels(deviceID);
}

Device::Device(std::string name, AudioDeviceID deviceID, const std::string&)
    : name(std::move(name)), deviceID(deviceID) {}

std::string Device::debugDescription() const {
  return "<Device: " + name + " (" + std::to_string(deviceID) + ")>";
}

size_t Device::hash() const {
  size_t seed = std::hash<std::string>{}(name);
  combineCount(seed, inputChannelCount);
  combineCount(seed, outputChannelCount);
  combine(seed, std::hash<AudioDeviceID>{}(deviceID));
  return seed;
}

}  // namespace VoradEri
