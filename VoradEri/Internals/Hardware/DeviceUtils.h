#pragma once
// The machine's audio devices through the hardware's audio-object
// properties. Failures give an empty or zero result; only the device list
// logs them. Stateless; any thread.

#include <string>
#include <vector>

#include "platform/audio/hardware/AudioHardware.h"

namespace VoradEri {

using platform::audio::AudioDeviceID;

// Every device identifier of the system, in the hardware's order.
std::vector<AudioDeviceID> devices();
// The device's name; "" when it cannot be read.
std::string deviceName(AudioDeviceID device);
// Total channels of the device's streams in `scope` (input or output); 0 on
// failure.
int channelCount(AudioDeviceID device, platform::audio::AudioObjectPropertyScope scope);
int inputChannels(AudioDeviceID device);
int outputChannels(AudioDeviceID device);

}  // namespace VoradEri
