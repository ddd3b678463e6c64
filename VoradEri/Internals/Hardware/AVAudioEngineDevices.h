#pragma once
// The device an engine's output unit plays to, read and set through the
// unit's current-device property. Failures are logged; any thread.

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/hardware/AudioHardware.h"

namespace VoradEri {

// The output unit's current device; 0 when there is no unit or the read fails.
platform::audio::AudioDeviceID getDevice(platform::audio::AVAudioEngine& engine);
// Sets it; nothing without a unit.
void setDevice(platform::audio::AVAudioEngine& engine, platform::audio::AudioDeviceID id);

}  // namespace VoradEri
