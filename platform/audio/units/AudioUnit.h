#pragma once
// Stand-in for an audio unit instance (the C handle): its properties
// (AudioUnitGetProperty, AudioUnitSetProperty), each kept as bytes under its
// property, scope and element, and its parameters and reset, which act on the
// parameter tree of the object face (AUAudioUnit) it belongs to. Safe from
// any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/audio/format/AudioStatus.h"
#include "platform/audio/units/AUAudioUnit.h"

namespace platform::audio {

using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;
// Which device channel feeds each channel an I/O unit delivers: SInt32s.
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_ChannelMap = 2002;
// The frames of one I/O buffer of an output unit's device, a UInt32 ('fsiz').
inline constexpr AudioUnitPropertyID kAudioDevicePropertyBufferFrameSize = 0x6673697A;
// The device an output unit plays to, an AudioDeviceID (UInt32).
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;

using AudioUnitParameterID = uint32_t;
using AudioUnitParameterValue = float;

// One AudioUnitSetParameter call as the unit received it.
struct AudioUnitSetParameterCall {
  AudioUnitParameterID parameter = 0;
  AudioUnitScope scope = 0;
  AudioUnitElement element = 0;
  AudioUnitParameterValue value = 0;
  uint32_t bufferOffset = 0;
  // The parameter object's value just before the call changed it.
  AudioUnitParameterValue parameterValueBefore = 0;
  bool operator==(const AudioUnitSetParameterCall&) const = default;
};

class AudioUnit {
 public:
  // Stores `size` bytes at `data` as the value (what the unit itself, or a
  // test, sets).
  void setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                   const void* data, uint32_t size);
  // Every later read of `id` answers `status` and writes nothing, until
  // cleared with none (tests).
  void setPropertyReadFailure(AudioUnitPropertyID id, std::optional<OSStatus> status);
  // A check every AudioUnitSetProperty of `id` must pass: it answers noErr
  // to accept the bytes or the status to refuse them with.
  void setPropertyValidator(AudioUnitPropertyID id,
                            std::function<OSStatus(const void* data, uint32_t size)> validator);

  // What a read of the property answers while no value is stored: the
  // bytes `fallback` gives at the read, made without the unit's lock held
  // (none when empty). For a value that is costly to find and often never
  // read.
  void setPropertyFallback(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           std::function<std::vector<uint8_t>()> fallback);

  // The object face whose parameter tree the parameter calls act on.
  void setOwner(std::weak_ptr<AUAudioUnit> owner);
  std::shared_ptr<AUAudioUnit> owner() const;
  // What AudioUnitReset does in place of resetting the owner: the reset of
  // the node the unit belongs to, which also ends what the node keeps
  // beyond its unit (a sampler's voices). Called without the unit's lock.
  void setReset(std::function<void()> reset);

  // The AudioUnitSetParameter calls, in order, the most recent few thousand
  // (tests).
  std::vector<AudioUnitSetParameterCall> setParameterCalls() const;

 private:
  friend OSStatus AudioUnitGetProperty(AudioUnit& unit, AudioUnitPropertyID id,
                                       AudioUnitScope scope, AudioUnitElement element,
                                       void* outData, uint32_t* ioDataSize);
  using Key = std::tuple<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement>;
  friend OSStatus AudioUnitSetProperty(AudioUnit& unit, AudioUnitPropertyID id,
                                       AudioUnitScope scope, AudioUnitElement element,
                                       const void* data, uint32_t size);
  friend OSStatus AudioUnitSetParameter(AudioUnit& unit, AudioUnitParameterID id,
                                        AudioUnitScope scope, AudioUnitElement element,
                                        AudioUnitParameterValue value, uint32_t bufferOffset);
  friend OSStatus AudioUnitReset(AudioUnit& unit, AudioUnitScope scope, AudioUnitElement element);
  mutable std::mutex mutex_;
  std::map<Key, std::vector<uint8_t>> properties_;
  std::map<AudioUnitPropertyID, OSStatus> readFailures_;
  std::map<AudioUnitPropertyID, std::function<OSStatus(const void*, uint32_t)>> validators_;
  std::map<Key, std::function<std::vector<uint8_t>()>> fallbacks_;
  std::weak_ptr<AUAudioUnit> owner_;
  std::function<void()> reset_;
  std::vector<AudioUnitSetParameterCall> setParameterCalls_;
};

// Copies the value (or its fallback's) into `outData` and sets `*ioDataSize`
// to its size. kAudioUnitErr_InvalidProperty when the unit has no such value; kAudio_ParamError
// when `*ioDataSize` cannot hold it. Nothing is written on failure.
OSStatus AudioUnitGetProperty(AudioUnit& unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, uint32_t* ioDataSize);
// Stores the value when the property's validator (if any) accepts it and
// answers the validator's status otherwise; kAudio_ParamError for no data.
OSStatus AudioUnitSetProperty(AudioUnit& unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, uint32_t size);
// Sets the global parameter `id` (its address) of the owner's tree, clamped
// to its range. kAudioUnitErr_InvalidParameter when the unit has no owner or
// the tree no such parameter, when the scope is not global or the value is
// not a number. Every call is recorded, whatever its status.
OSStatus AudioUnitSetParameter(AudioUnit& unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               uint32_t bufferOffset);
// Resets the unit as its node's reset does (`setReset`): the owner's render
// state (pending ramps and MIDI), and for a sampler its sounding voices.
// Without a node, the owner's render state alone.
OSStatus AudioUnitReset(AudioUnit& unit, AudioUnitScope scope, AudioUnitElement element);

}  // namespace platform::audio
