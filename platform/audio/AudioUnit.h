#pragma once
// Stand-in for an audio unit instance as far as its properties go
// (AudioUnitGetProperty, AudioUnitSetProperty): each value is kept as bytes
// under its property, scope and element. Safe from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/audio/AudioStatus.h"

namespace platform::audio {

using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
// The frames of one I/O buffer of an output unit's device, a UInt32 ('fsiz').
inline constexpr AudioUnitPropertyID kAudioDevicePropertyBufferFrameSize = 0x6673697A;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;

class AudioUnit {
 public:
  // Stores `size` bytes at `data` as the value (what the unit itself, or a
  // test, sets).
  void setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                   const void* data, uint32_t size);
  // Every later read of `id` answers `status` and writes nothing, until
  // cleared with none (tests).
  void setPropertyReadFailure(AudioUnitPropertyID id, std::optional<OSStatus> status);

 private:
  friend OSStatus AudioUnitGetProperty(AudioUnit& unit, AudioUnitPropertyID id,
                                       AudioUnitScope scope, AudioUnitElement element,
                                       void* outData, uint32_t* ioDataSize);
  using Key = std::tuple<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement>;
  std::mutex mutex_;
  std::map<Key, std::vector<uint8_t>> properties_;
  std::map<AudioUnitPropertyID, OSStatus> readFailures_;
};

// Copies the value into `outData` and sets `*ioDataSize` to its size.
// kAudioUnitErr_InvalidProperty when the unit has no such value; kAudio_ParamError
// when `*ioDataSize` cannot hold it. Nothing is written on failure.
OSStatus AudioUnitGetProperty(AudioUnit& unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, uint32_t* ioDataSize);

}  // namespace platform::audio
