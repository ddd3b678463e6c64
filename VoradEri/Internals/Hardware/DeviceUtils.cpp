#include "VoradEri/Internals/Hardware/DeviceUtils.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

using namespace platform::audio;

std::vector<AudioDeviceID> devices() {
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices,
                                           kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  uint32_t size = 0;
  OSStatus status =
      AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
  if (status != noErr) {
    Log(OSLog::general(), OSLogType::info, "devices()",
        "Error " + std::to_string(status) + " from AudioObjectGetPropertyDataSize");
    return {};
  }
  if (size <= 3) return {};
  std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID), 0);
  status =
      AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, ids.data());
  if (status != noErr) {
    Log(OSLog::general(), OSLogType::info, "devices()",
        "Error " + std::to_string(status) + " from AudioObjectGetPropertyData");
    return {};
  }
  return ids;
}

std::string deviceName(AudioDeviceID device) {
  const AudioObjectPropertyAddress address{
      kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
  CFStringRef name = nullptr;
  uint32_t size = sizeof name;
  const OSStatus status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &name);
  if (status != noErr || name == nullptr) return "";
  std::string text = *name;
  CFRelease(name);
  return text;
}

int channelCount(AudioDeviceID device, AudioObjectPropertyScope scope) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyStreamConfiguration, scope,
                                           kAudioObjectPropertyElementMain};
  uint32_t size = 0;
  if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) != noErr) return 0;
  if (size < offsetof(AudioBufferList, mBuffers)) return 0;
  // Room for at least the list's header and one entry, aligned for them.
  auto storage = std::make_unique<AudioBufferList[]>(size / sizeof(AudioBufferList) + 1);
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, storage.get()) != noErr) {
    return 0;
  }
  const auto* bytes = reinterpret_cast<const std::byte*>(storage.get());
  const uint32_t buffers = storage[0].mNumberBuffers;
  int channels = 0;
  for (uint32_t i = 0; i < buffers; ++i) {
    const size_t at = offsetof(AudioBufferList, mBuffers) + i * sizeof(AudioBuffer);
    if (at + sizeof(AudioBuffer) > size) break;  // never past what was read
    AudioBuffer buffer;
    std::memcpy(&buffer, bytes + at, sizeof buffer);
    channels += static_cast<int>(buffer.mNumberChannels);
  }
  return channels;
}

int inputChannels(AudioDeviceID device) {
  return channelCount(device, kAudioObjectPropertyScopeInput);
}

int outputChannels(AudioDeviceID device) {
  return channelCount(device, kAudioObjectPropertyScopeOutput);
}

}  // namespace VoradEri
