#include "platform/audio/hardware/AudioHardware.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace platform::audio {

namespace {

struct State {
  std::mutex mutex;
  std::vector<SimulatedAudioDevice> devices;
  std::map<AudioObjectPropertySelector, std::pair<std::optional<OSStatus>, std::optional<OSStatus>>>
      failures;
};

std::vector<SimulatedAudioDevice> builtInDevices() {
  return {{41, "Built-in Output", {}, {2}}, {42, "Built-in Microphone", {2}, {}}};
}

State& state() {
  static State* s = [] {
    auto* fresh = new State;
    fresh->devices = builtInDevices();
    return fresh;
  }();
  return *s;
}

uint32_t bufferListSize(size_t buffers) {
  return static_cast<uint32_t>(offsetof(AudioBufferList, mBuffers) + buffers * sizeof(AudioBuffer));
}

// The value's size and, when `out` is given, the value itself; the device
// or selector is looked up under the lock.
OSStatus readProperty(AudioObjectID object, const AudioObjectPropertyAddress* address, bool data,
                      uint32_t* size, void* out) {
  if (address == nullptr || size == nullptr) return kAudio_ParamError;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto failure = s.failures.find(address->mSelector); failure != s.failures.end()) {
    const auto& status = data ? failure->second.second : failure->second.first;
    if (status) return *status;
  }
  if (object == kAudioObjectSystemObject) {
    if (address->mSelector != kAudioHardwarePropertyDevices)
      return kAudioHardwareUnknownPropertyError;
    const auto bytes = static_cast<uint32_t>(s.devices.size() * sizeof(AudioDeviceID));
    if (!data) {
      *size = bytes;
      return noErr;
    }
    const size_t fit = std::min<size_t>(*size / sizeof(AudioDeviceID), s.devices.size());
    for (size_t i = 0; i < fit; ++i) static_cast<AudioDeviceID*>(out)[i] = s.devices[i].id;
    *size = static_cast<uint32_t>(fit * sizeof(AudioDeviceID));
    return noErr;
  }
  const SimulatedAudioDevice* device = nullptr;
  for (const auto& d : s.devices) {
    if (d.id == object) device = &d;
  }
  if (device == nullptr) return kAudioHardwareBadObjectError;
  if (address->mSelector == kAudioObjectPropertyName) {
    if (!device->name) return kAudioHardwareUnknownPropertyError;
    if (!data) {
      *size = sizeof(CFStringRef);
      return noErr;
    }
    if (*size < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
    *static_cast<CFStringRef*>(out) = new std::string(*device->name);
    *size = sizeof(CFStringRef);
    return noErr;
  }
  if (address->mSelector == kAudioDevicePropertyStreamConfiguration) {
    const std::vector<uint32_t>* streams = nullptr;
    if (address->mScope == kAudioObjectPropertyScopeInput) streams = &device->inputStreams;
    if (address->mScope == kAudioObjectPropertyScopeOutput) streams = &device->outputStreams;
    if (streams == nullptr) return kAudioHardwareUnknownPropertyError;
    const uint32_t bytes = bufferListSize(streams->size());
    if (!data) {
      *size = bytes;
      return noErr;
    }
    if (*size < bytes) return kAudioHardwareBadPropertySizeError;
    auto* list = static_cast<AudioBufferList*>(out);
    list->mNumberBuffers = static_cast<uint32_t>(streams->size());
    for (size_t i = 0; i < streams->size(); ++i) {
      // Written through memcpy: the entries run past the declared array.
      const AudioBuffer buffer{(*streams)[i], 0, nullptr};
      std::memcpy(reinterpret_cast<std::byte*>(list) + bufferListSize(i), &buffer, sizeof buffer);
    }
    *size = bytes;
    return noErr;
  }
  return kAudioHardwareUnknownPropertyError;
}

}  // namespace

void AudioHardware::setDevices(std::vector<SimulatedAudioDevice> devices) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.devices = std::move(devices);
}

std::vector<SimulatedAudioDevice> AudioHardware::devices() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.devices;
}

bool AudioHardware::hasDevice(AudioDeviceID id) {
  for (const auto& device : devices()) {
    if (device.id == id) return true;
  }
  return false;
}

AudioDeviceID AudioHardware::defaultOutputDevice() {
  for (const auto& device : devices()) {
    if (!device.outputStreams.empty()) return device.id;
  }
  return 0;
}

void AudioHardware::setFailure(AudioObjectPropertySelector selector,
                               std::optional<OSStatus> sizeFailure,
                               std::optional<OSStatus> dataFailure) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (sizeFailure || dataFailure) {
    s.failures[selector] = {sizeFailure, dataFailure};
  } else {
    s.failures.erase(selector);
  }
}

void AudioHardware::restoreDefaults() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.devices = builtInDevices();
  s.failures.clear();
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address, uint32_t,
                                        const void*, uint32_t* outDataSize) {
  return readProperty(object, address, false, outDataSize, nullptr);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    uint32_t, const void*, uint32_t* ioDataSize, void* outData) {
  if (outData == nullptr) return kAudio_ParamError;
  return readProperty(object, address, true, ioDataSize, outData);
}

}  // namespace platform::audio
