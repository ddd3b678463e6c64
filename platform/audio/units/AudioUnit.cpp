/*
 * Keeps an audio unit's property bytes and hooks under one mutex, and passes parameter writes and
 * resets on to the object that owns the unit. A property read tries a forced failure first, then
 * the stored bytes, then a fallback; a property write goes through a validator before it is
 * stored. Validators, fallbacks, resets and parameter changes run with the mutex released, because
 * it is not recursive and such code may call back into the unit.
 */
#include "platform/audio/units/AudioUnit.h"

#include <cmath>
#include <cstring>

#include "platform/audio/units/RecentRecord.h"

namespace platform::audio {

void AudioUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                            const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard lock(mutex_);
  // Replaces the old value whole, size included. No validator is consulted on this path.
  properties_[{id, scope, element}].assign(bytes, bytes + size);
}

void AudioUnit::setPropertyReadFailure(AudioUnitPropertyID id, std::optional<OSStatus> status) {
  std::lock_guard lock(mutex_);
  if (status) {
    // Keyed by property alone, so the failure covers every scope and element of it.
    readFailures_[id] = *status;
  } else {
    readFailures_.erase(id);
  }
}

namespace {

OSStatus copyValue(const std::vector<uint8_t>& value, void* outData, uint32_t* ioDataSize) {
  // Checked before anything is written, so a failed read leaves both outputs as they were. On
  // success the size shrinks to the real one: a 4-byte value read into 8 bytes of room sets it
  // from 8 to 4.
  if (ioDataSize == nullptr || outData == nullptr || *ioDataSize < value.size()) {
    return kAudio_ParamError;
  }
  std::memcpy(outData, value.data(), value.size());
  *ioDataSize = static_cast<uint32_t>(value.size());
  return noErr;
}

}  // namespace

OSStatus AudioUnitGetProperty(AudioUnit& unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, uint32_t* ioDataSize) {
  std::function<std::vector<uint8_t>()> fallback;
  {
    std::lock_guard lock(unit.mutex_);
    // Tested first, so a forced failure hides a stored value as well as a fallback.
    if (auto failure = unit.readFailures_.find(id); failure != unit.readFailures_.end()) {
      return failure->second;
    }
    const AudioUnit::Key key{id, scope, element};
    if (auto found = unit.properties_.find(key); found != unit.properties_.end()) {
      return copyValue(found->second, outData, ioDataSize);
    }
    auto found = unit.fallbacks_.find(key);
    if (found == unit.fallbacks_.end()) return kAudioUnitErr_InvalidProperty;
    // Copied so that it can still be called after the lock is released, even if another thread
    // replaces it meanwhile. Its result is not stored, so each read without a stored value runs it
    // again.
    fallback = found->second;
  }
  // Outside the lock: the fallback may be slow, or read the unit itself.
  const auto value = fallback();
  if (value.empty()) return kAudioUnitErr_InvalidProperty;
  return copyValue(value, outData, ioDataSize);
}

}  // namespace platform::audio

namespace platform::audio {

void AudioUnit::setPropertyValidator(
    AudioUnitPropertyID id, std::function<OSStatus(const void* data, uint32_t size)> validator) {
  std::lock_guard lock(mutex_);
  // Applies to later writes only; a value already stored is not checked again. An empty function
  // turns the check off.
  validators_[id] = std::move(validator);
}

void AudioUnit::setPropertyFallback(AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element,
                                    std::function<std::vector<uint8_t>()> fallback) {
  std::lock_guard lock(mutex_);
  fallbacks_[{id, scope, element}] = std::move(fallback);
}

void AudioUnit::setOwner(std::weak_ptr<AUAudioUnit> owner) {
  std::lock_guard lock(mutex_);
  // Held weakly, so the unit does not keep its owner alive; owner() gives null once it is gone.
  owner_ = std::move(owner);
}

std::shared_ptr<AUAudioUnit> AudioUnit::owner() const {
  std::lock_guard lock(mutex_);
  return owner_.lock();
}

std::vector<AudioUnitSetParameterCall> AudioUnit::setParameterCalls() const {
  std::lock_guard lock(mutex_);
  return setParameterCalls_;
}

OSStatus AudioUnitSetProperty(AudioUnit& unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return kAudio_ParamError;
  std::function<OSStatus(const void*, uint32_t)> validator;
  {
    std::lock_guard lock(unit.mutex_);
    if (auto found = unit.validators_.find(id); found != unit.validators_.end()) {
      validator = found->second;
    }
  }
  if (validator) {
    if (OSStatus status = validator(data, size); status != noErr) return status;
  }
  // setProperty takes the mutex itself, so the lock above must have ended by here.
  unit.setProperty(id, scope, element, data, size);
  return noErr;
}

OSStatus AudioUnitSetParameter(AudioUnit& unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               uint32_t bufferOffset) {
  // owner() locks the mutex too, so it has to be called before the block below takes it.
  auto owner = unit.owner();
  auto tree = owner ? owner->parameterTree() : nullptr;
  auto parameter = tree ? tree->parameterWithAddress(id) : nullptr;
  {
    std::lock_guard lock(unit.mutex_);
    // Recorded before the checks and before the change, so refused calls appear too and the last
    // field holds the old value, or 0 without a parameter. The requested value is kept unclamped:
    // 150 sent to a 0 to 100 parameter is recorded as 150 but stored as 100.
    recordRecent(unit.setParameterCalls_,
                 {id, scope, element, value, bufferOffset, parameter ? parameter->value() : 0.0f});
  }
  if (!parameter || scope != kAudioUnitScope_Global || std::isnan(value)) {
    return kAudioUnitErr_InvalidParameter;
  }
  // Runs without the unit's lock because observers are called on this thread and may use the unit.
  parameter->setValue(value);
  return noErr;
}

void AudioUnit::setReset(std::function<void()> reset) {
  std::lock_guard lock(mutex_);
  reset_ = std::move(reset);
}

OSStatus AudioUnitReset(AudioUnit& unit, AudioUnitScope, AudioUnitElement) {
  std::function<void()> reset;
  {
    std::lock_guard lock(unit.mutex_);
    reset = unit.reset_;
  }
  // A reset function replaces the owner's reset rather than adding to it. With neither present,
  // nothing happens and the call still succeeds.
  if (reset) {
    reset();
  } else if (auto owner = unit.owner()) {
    owner->reset();
  }
  return noErr;
}

}  // namespace platform::audio
