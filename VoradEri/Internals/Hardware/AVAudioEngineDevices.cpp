#include "VoradEri/Internals/Hardware/AVAudioEngineDevices.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

using namespace platform::audio;

AudioDeviceID getDevice(AVAudioEngine& engine) {
  auto unit = engine.outputNode().audioUnit();
  if (!unit) return 0;
  AudioDeviceID id = 0;
  uint32_t size = sizeof id;
  const OSStatus status = AudioUnitGetProperty(*unit, kAudioOutputUnitProperty_CurrentDevice,
                                               kAudioUnitScope_Global, 0, &id, &size);
  if (status != noErr)
    Log(OSLog::general(), OSLogType::info, "getDevice()", "getDevice error: ", status);
  return id;
}

void setDevice(AVAudioEngine& engine, AudioDeviceID id) {
  auto unit = engine.outputNode().audioUnit();
  if (!unit) return;
  const OSStatus status = AudioUnitSetProperty(*unit, kAudioOutputUnitProperty_CurrentDevice,
                                               kAudioUnitScope_Global, 0, &id, sizeof id);
  if (status != noErr) {
    Log(OSLog::general(), OSLogType::info, "setDevice(id:)", "setDevice error: ", status);
  }
}

}  // namespace VoradEri
