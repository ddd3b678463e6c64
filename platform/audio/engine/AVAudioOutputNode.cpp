#include "platform/audio/engine/AVAudioOutputNode.h"

#include <cstring>

#include "platform/audio/hardware/AudioHardware.h"

namespace platform::audio {

std::shared_ptr<AVAudioOutputNode> AVAudioOutputNode::make() {
  return std::shared_ptr<AVAudioOutputNode>(new AVAudioOutputNode());
}

AVAudioOutputNode::AVAudioOutputNode()
    : audioUnit_(std::make_shared<AudioUnit>()),
      outputFormat_(AVAudioFormat::standardFormat(44100.0, 2)) {
  const uint32_t frames = 512;
  audioUnit_->setOwner(auAudioUnit());
  // The output unit plays to a device the hardware knows.
  audioUnit_->setPropertyValidator(
      kAudioOutputUnitProperty_CurrentDevice, [](const void* data, uint32_t size) {
        if (size != sizeof(AudioDeviceID)) return kAudio_ParamError;
        AudioDeviceID id = 0;
        std::memcpy(&id, data, sizeof id);
        return AudioHardware::hasDevice(id) ? noErr : kAudioHardwareBadObjectError;
      });
  if (const AudioDeviceID device = AudioHardware::defaultOutputDevice(); device != 0) {
    audioUnit_->setProperty(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                            &device, sizeof device);
  }
  audioUnit_->setProperty(kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0, &frames,
                          sizeof frames);
}

std::shared_ptr<AudioUnit> AVAudioOutputNode::audioUnit() const {
  std::lock_guard lock(mutex_);
  return audioUnit_;
}

std::shared_ptr<const AVAudioFormat> AVAudioOutputNode::outputFormat(uint32_t /*bus*/) const {
  std::lock_guard lock(mutex_);
  return outputFormat_;
}

void AVAudioOutputNode::setAudioUnit(std::shared_ptr<AudioUnit> unit) {
  std::lock_guard lock(mutex_);
  audioUnit_ = std::move(unit);
}

void AVAudioOutputNode::setOutputFormat(std::shared_ptr<const AVAudioFormat> format) {
  if (!format) format = std::make_shared<const AVAudioFormat>();
  std::lock_guard lock(mutex_);
  outputFormat_ = std::move(format);
}

}  // namespace platform::audio
