#pragma once
// Stand-in for CoreAudio's audio objects as far as devices go: the system
// object's device list and default devices, each device's name and stream
// configuration, read with AudioObjectGetPropertyDataSize /
// AudioObjectGetPropertyData.
//
// The devices are the machine's ALSA PCMs (ALSADevices: one stream per
// direction, named by the PCM), followed by simulated devices when a test
// installs them. `restoreDefaults` installs a simulated built-in output (id
// 41, 2 output channels) and built-in microphone (id 42, 2 input channels);
// a fresh process has none. While simulated devices are installed the
// default devices are simulated too, so engines started in tests stay
// deterministic; otherwise they are ALSA's default. Failures can be injected
// per property selector. Safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioBufferList.h"
#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

using AudioObjectID = uint32_t;
using AudioDeviceID = AudioObjectID;
using AudioObjectPropertySelector = uint32_t;
using AudioObjectPropertyScope = uint32_t;
using AudioObjectPropertyElement = uint32_t;

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector = 0;
  AudioObjectPropertyScope mScope = 0;
  AudioObjectPropertyElement mElement = 0;
};

inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = 0x64657623;  // 'dev#'
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = 0x6C6E616D;       // 'lnam'
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration =
    0x736C6179;                                                                          // 'slay'
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice =
    0x64496E20;  // 'dIn '
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    0x644F7574;  // 'dOut'
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = 0x676C6F62;  // 'glob'
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = 0x696E7074;   // 'inpt'
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = 0x6F757470;  // 'outp'
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

inline constexpr OSStatus kAudioHardwareUnknownPropertyError = 0x77686F3F;  // 'who?'
inline constexpr OSStatus kAudioHardwareBadObjectError = 0x216F626A;        // '!obj'
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = 0x2173697A;  // '!siz'

// A string the caller owns and gives back with CFRelease.
using CFStringRef = const std::string*;
inline void CFRelease(CFStringRef string) {
  delete string;
}

// One simulated device: its name (none: the name cannot be read) and the
// channel count of each of its input and output streams.
struct SimulatedAudioDevice {
  AudioDeviceID id = 0;
  std::optional<std::string> name;
  std::vector<uint32_t> inputStreams;
  std::vector<uint32_t> outputStreams;
};

class AudioHardware {
 public:
  // The simulated devices (an empty list: none).
  static void setDevices(std::vector<SimulatedAudioDevice> devices);
  static std::vector<SimulatedAudioDevice> devices();
  static bool isSimulated(AudioDeviceID id);
  // A simulated device, or an ALSA device of the configuration now.
  static bool hasDevice(AudioDeviceID id);
  // The check of an I/O unit's current-device property value (an
  // AudioDeviceID): kAudio_ParamError for a value of another size,
  // kAudioHardwareBadObjectError for a device the hardware lacks, else what
  // `change` answers for the device.
  static std::function<OSStatus(const void*, uint32_t)> currentDeviceValidator(
      std::function<OSStatus(AudioDeviceID)> change);
  // The first simulated device with an output (input) stream when any are
  // installed, ALSA's default otherwise; 0 when there is none.
  static AudioDeviceID defaultOutputDevice();
  static AudioDeviceID defaultInputDevice();
  // How many times a default device was looked up, in either direction,
  // since the process began (tests: what never asks for a device).
  static uint64_t defaultDeviceLookups();
  // Every later size query (or data read) of `selector` answers the status.
  static void setFailure(AudioObjectPropertySelector selector, std::optional<OSStatus> sizeFailure,
                         std::optional<OSStatus> dataFailure);
  // The simulated built-in devices and no failures.
  static void restoreDefaults();
};

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        uint32_t qualifierSize, const void* qualifier,
                                        uint32_t* outDataSize);
// Writes at most *ioDataSize bytes; a size too small for the value is
// kAudioHardwareBadPropertySizeError (the device list takes as many whole
// identifiers as fit, as the platform does).
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    uint32_t qualifierSize, const void* qualifier,
                                    uint32_t* ioDataSize, void* outData);

}  // namespace platform::audio
