/*
 * Answers audio property queries about two kinds of device: simulated ones held in memory and real
 * ones found through ALSA. Both public getters end in readProperty, which applies any injected
 * failure first, then serves the system object's lists and defaults or one device's name and
 * streams. Everything mutable except the lookup counter sits in one mutex-guarded State. That
 * mutex is not recursive, so helpers copy what they need and release it before calling another
 * function that locks.
 */
#include "platform/audio/hardware/AudioHardware.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/audio/hardware/ALSADevices.h"

namespace platform::audio {

namespace {

// The simulated list starts empty; the built-in pair appears once restoreDefaults runs.
struct State {
  std::mutex mutex;
  std::vector<SimulatedAudioDevice> devices;
  // ALSA's devices as the last device-list read found them, so that the
  // reads of each one's name and streams that follow don't open it again.
  std::map<AudioDeviceID, ALSADevice> alsa;
  // Per selector, the first status fails the size query and the second fails the data query; an
  // empty one lets that query proceed normally.
  std::map<AudioObjectPropertySelector, std::pair<std::optional<OSStatus>, std::optional<OSStatus>>>
      failures;
};

std::vector<SimulatedAudioDevice> builtInDevices() {
  return {{41, "Built-in Output", {}, {2}}, {42, "Built-in Microphone", {2}, {}}};
}

// The object is allocated once and never deleted, so code still running during static destruction
// can use the mutex and maps.
State& state() {
  static State* s = new State;
  return *s;
}

// The ALSA device behind `id` as last listed, or probed now; none for an
// identifier that is no ALSA device.
std::optional<ALSADevice> alsaDevice(AudioDeviceID id) {
  {
    // The inner scope frees the lock before the fallback probe. A cached entry is returned as it
    // was listed, even if the device has changed since; the next listDevices replaces it.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto found = s.alsa.find(id); found != s.alsa.end()) return found->second;
  }
  return ALSADevices::find(id);
}

// The device list: ALSA's, then the simulated ones. ALSA is probed without
// the lock.
std::vector<AudioDeviceID> listDevices() {
  auto alsa = ALSADevices::list();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<AudioDeviceID> ids;
  s.alsa.clear();
  for (auto& device : alsa) {
    ids.push_back(device.id);
    // The id is pushed before this line because the move leaves the device's contents unspecified.
    s.alsa.emplace(device.id, std::move(device));
  }
  for (const auto& device : s.devices) ids.push_back(device.id);
  return ids;
}

// A plain tally that orders no other memory, hence the relaxed accesses.
std::atomic<uint64_t> lookups{0};

// One simulated device is enough to keep ALSA out of the choice. The first device with a stream in
// the wanted direction wins: with the built-in pair, output gives 41 and input gives 42. If none
// has one, the result is 0.
AudioDeviceID defaultDevice(bool input) {
  lookups.fetch_add(1, std::memory_order_relaxed);
  const auto simulated = AudioHardware::devices();
  if (simulated.empty()) return ALSADevices::defaultDevice(input);
  for (const auto& device : simulated) {
    if (!(input ? device.inputStreams : device.outputStreams).empty()) return device.id;
  }
  return 0;
}

// Each direction that has channels becomes a single stream carrying all of them: 0 in and 2 out
// gives no input streams and {2} for output.
SimulatedAudioDevice asSimulated(const ALSADevice& device) {
  SimulatedAudioDevice described{device.id, device.name, {}, {}};
  if (device.inputChannels > 0) described.inputStreams.push_back(device.inputChannels);
  if (device.outputChannels > 0) described.outputStreams.push_back(device.outputChannels);
  return described;
}

// Counts from the array's offset, so zero buffers still need the header. With an 8-byte header and
// 16-byte entries, two buffers take 40 bytes.
uint32_t bufferListSize(size_t buffers) {
  return static_cast<uint32_t>(offsetof(AudioBufferList, mBuffers) + buffers * sizeof(AudioBuffer));
}

// The value's size and, when `out` is given, the value itself; the device
// or selector is looked up under the lock.
OSStatus readProperty(AudioObjectID object, const AudioObjectPropertyAddress* address, bool data,
                      uint32_t* size, void* out) {
  if (address == nullptr || size == nullptr) return kAudio_ParamError;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Checked before the object is looked at, so an injected failure applies to this selector on
    // every object, known or not.
    if (auto failure = s.failures.find(address->mSelector); failure != s.failures.end()) {
      const auto& status = data ? failure->second.second : failure->second.first;
      if (status) return *status;
    }
  }
  if (object == kAudioObjectSystemObject) {
    std::vector<AudioDeviceID> ids;
    if (address->mSelector == kAudioHardwarePropertyDevices) {
      ids = listDevices();
    } else if (address->mSelector == kAudioHardwarePropertyDefaultOutputDevice) {
      ids = {AudioHardware::defaultOutputDevice()};
    } else if (address->mSelector == kAudioHardwarePropertyDefaultInputDevice) {
      ids = {AudioHardware::defaultInputDevice()};
    } else {
      return kAudioHardwareUnknownPropertyError;
    }
    const auto bytes = static_cast<uint32_t>(ids.size() * sizeof(AudioDeviceID));
    if (!data) {
      *size = bytes;
      return noErr;
    }
    // For a data read, *size comes in as capacity and goes out as bytes written. The list is
    // gathered afresh and may have grown since the size query, so it is cut to whole ids that fit:
    // 10 bytes of room and three 4-byte ids yield two ids and a size of 8.
    const size_t fit = std::min<size_t>(*size / sizeof(AudioDeviceID), ids.size());
    for (size_t i = 0; i < fit; ++i) static_cast<AudioDeviceID*>(out)[i] = ids[i];
    *size = static_cast<uint32_t>(fit * sizeof(AudioDeviceID));
    return noErr;
  }
  // Held by value so the device stays valid after the lock is released, which must happen before
  // alsaDevice locks again.
  std::optional<SimulatedAudioDevice> found;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& d : s.devices) {
      // The scan runs to the end, so among simulated devices sharing an id the last one answers. A
      // simulated device also hides an ALSA device with the same id.
      if (d.id == object) found = d;
    }
  }
  if (!found) {
    if (auto alsa = alsaDevice(object)) found = asSimulated(*alsa);
  }
  if (!found) return kAudioHardwareBadObjectError;
  const SimulatedAudioDevice* device = &*found;
  if (address->mSelector == kAudioObjectPropertyName) {
    if (!device->name) return kAudioHardwareUnknownPropertyError;
    if (!data) {
      *size = sizeof(CFStringRef);
      return noErr;
    }
    // The string written below is newly allocated for each read, and the caller takes ownership of
    // it.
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
    // Unlike the device list, a stream configuration is never truncated: a short buffer is refused
    // before anything is written.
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

// Returns a copy, so callers can iterate without the lock while another thread replaces the list.
std::vector<SimulatedAudioDevice> AudioHardware::devices() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.devices;
}

bool AudioHardware::isSimulated(AudioDeviceID id) {
  for (const auto& device : devices()) {
    if (device.id == id) return true;
  }
  return false;
}

bool AudioHardware::hasDevice(AudioDeviceID id) {
  return isSimulated(id) || ALSADevices::exists(id);
}

AudioDeviceID AudioHardware::defaultOutputDevice() {
  return defaultDevice(false);
}

AudioDeviceID AudioHardware::defaultInputDevice() {
  return defaultDevice(true);
}

uint64_t AudioHardware::defaultDeviceLookups() {
  return lookups.load(std::memory_order_relaxed);
}

// Replaces both statuses for the selector; passing neither removes the injection.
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

// Leaves the cached ALSA devices and the lookup count as they are.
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

// The returned function runs the change only for an id that hasDevice accepts, and passes its
// status through. No lock is held by then, so the change may call back into AudioHardware.
std::function<OSStatus(const void*, uint32_t)> AudioHardware::currentDeviceValidator(
    std::function<OSStatus(AudioDeviceID)> change) {
  return [change = std::move(change)](const void* data, uint32_t size) {
    if (size != sizeof(AudioDeviceID) || data == nullptr) return kAudio_ParamError;
    AudioDeviceID id = 0;
    // Copied bytewise because the caller's pointer need not be aligned for an AudioDeviceID.
    std::memcpy(&id, data, sizeof id);
    return hasDevice(id) ? change(id) : kAudioHardwareBadObjectError;
  };
}

}  // namespace platform::audio
