#include "platform/audio/engine/AVAudioInputNode.h"

#include <cstring>

namespace platform::audio {

AVAudioInputNode::AVAudioInputNode()
    : AVAudioNode(std::make_shared<AUAudioUnit>(0)),
      hardwareFormat_(AVAudioFormat::standardFormat(44100.0, 2)) {
  // The input unit captures from a device the hardware knows.
  audioUnit_->setPropertyValidator(kAudioOutputUnitProperty_CurrentDevice,
                                   [](const void* data, uint32_t size) {
                                     if (size != sizeof(AudioDeviceID)) return kAudio_ParamError;
                                     AudioDeviceID id = 0;
                                     std::memcpy(&id, data, sizeof id);
                                     return AudioHardware::hasDevice(id)
                                                ? noErr
                                                : kAudioHardwareBadObjectError;
                                   });
}

AudioDeviceID AVAudioInputNode::currentDevice() const {
  AudioDeviceID id = 0;
  uint32_t size = sizeof id;
  if (AudioUnitGetProperty(*audioUnit_, kAudioOutputUnitProperty_CurrentDevice,
                           kAudioUnitScope_Global, 0, &id, &size) == noErr) {
    return id;
  }
  return AudioHardware::defaultInputDevice();
}

void AVAudioInputNode::setCaptureSource(std::shared_ptr<CaptureRing> ring) {
  capture_.store(std::move(ring));
}

void AVAudioInputNode::process(const std::vector<const AudioChannels*>&, AudioChannels& output,
                               uint32_t frames) {
  // A quiet microphone unless an ALSA device is being captured.
  if (auto ring = capture_.load()) ring->read(output, frames);
}

std::shared_ptr<AVAudioInputNode> AVAudioInputNode::make() {
  return std::shared_ptr<AVAudioInputNode>(new AVAudioInputNode());
}

std::shared_ptr<const AVAudioFormat> AVAudioInputNode::inputFormat(uint32_t) const {
  return naturalFormat();
}

std::shared_ptr<const AVAudioFormat> AVAudioInputNode::naturalFormat() const {
  std::lock_guard lock(mutex_);
  return hardwareFormat_;
}

void AVAudioInputNode::setHardwareFormat(std::shared_ptr<const AVAudioFormat> format) {
  if (!format) format = std::make_shared<const AVAudioFormat>();
  std::lock_guard lock(mutex_);
  hardwareFormat_ = std::move(format);
}

}  // namespace platform::audio
