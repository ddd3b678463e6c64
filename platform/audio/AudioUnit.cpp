#include "platform/audio/AudioUnit.h"

#include <cstring>

namespace platform::audio {

void AudioUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                            const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard lock(mutex_);
  properties_[{id, scope, element}].assign(bytes, bytes + size);
}

void AudioUnit::setPropertyReadFailure(AudioUnitPropertyID id, std::optional<OSStatus> status) {
  std::lock_guard lock(mutex_);
  if (status) {
    readFailures_[id] = *status;
  } else {
    readFailures_.erase(id);
  }
}

OSStatus AudioUnitGetProperty(AudioUnit& unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, uint32_t* ioDataSize) {
  std::lock_guard lock(unit.mutex_);
  if (auto failure = unit.readFailures_.find(id); failure != unit.readFailures_.end()) {
    return failure->second;
  }
  auto found = unit.properties_.find({id, scope, element});
  if (found == unit.properties_.end()) return kAudioUnitErr_InvalidProperty;
  const auto& value = found->second;
  if (ioDataSize == nullptr || outData == nullptr || *ioDataSize < value.size()) {
    return kAudio_ParamError;
  }
  std::memcpy(outData, value.data(), value.size());
  *ioDataSize = static_cast<uint32_t>(value.size());
  return noErr;
}

}  // namespace platform::audio
