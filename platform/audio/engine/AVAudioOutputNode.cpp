/*
 * Ties the output unit's current-device property to a device id held in the node. make() hands the
 * unit two callbacks: the one for a newly set device ends in changeDevice(), the one for a device
 * not yet set ends in currentDevice(), which looks up the default on first use. The id is atomic,
 * mutex_ covers the unit and format pointers, and handlerMutex_ serialises device changes with
 * replacing the handler.
 */
#include "platform/audio/engine/AVAudioOutputNode.h"

#include <cstring>

#include "platform/audio/hardware/AudioHardware.h"

namespace platform::audio {

std::shared_ptr<AVAudioOutputNode> AVAudioOutputNode::make() {
  auto node = std::shared_ptr<AVAudioOutputNode>(new AVAudioOutputNode());
  // The node owns the unit that receives these callbacks, so a strong capture kept there would
  // hold both alive for good.
  std::weak_ptr<AVAudioOutputNode> weak = node;
  // The output unit plays to a device the hardware knows.
  node->audioUnit_->setPropertyValidator(
      kAudioOutputUnitProperty_CurrentDevice,
      AudioHardware::currentDeviceValidator([weak](AudioDeviceID id) {
        auto self = weak.lock();
        return self ? self->changeDevice(id) : kAudioHardwareBadObjectError;
      }));
  // Until a device is chosen, the property reads the default device.
  node->audioUnit_->setPropertyFallback(
      kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
      [weak]() -> std::vector<uint8_t> {
        auto self = weak.lock();
        const AudioDeviceID device = self ? self->currentDevice() : 0;
        if (device == 0) return {};
        const auto* bytes = reinterpret_cast<const uint8_t*>(&device);
        return {bytes, bytes + sizeof device};
      });
  return node;
}

OSStatus AVAudioOutputNode::changeDevice(AudioDeviceID id) {
  // The lock is not recursive: a handler must not replace itself or set the device again on the
  // same thread.
  std::lock_guard lock(handlerMutex_);
  // Choosing the device already in use skips the handler but still succeeds.
  if (deviceChangeHandler_ && id != currentDevice()) {
    if (const OSStatus status = deviceChangeHandler_(id); status != noErr) return status;
  }
  device_.store(id);
  return noErr;
}

AVAudioOutputNode::AVAudioOutputNode()
    : audioUnit_(std::make_shared<AudioUnit>()),
      outputFormat_(AVAudioFormat::standardFormat(44100.0, 2)) {
  const uint32_t frames = 512;
  audioUnit_->setOwner(auAudioUnit());
  audioUnit_->setProperty(kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0, &frames,
                          sizeof frames);
}

AudioDeviceID AVAudioOutputNode::currentDevice() const {
  AudioDeviceID device = device_.load();
  if (device != unresolved) return device;
  const AudioDeviceID found = AudioHardware::defaultOutputDevice();
  // A device chosen during the lookup wins over the default.
  if (device_.compare_exchange_strong(device, found)) return found;
  // The failed exchange has loaded the winning id into `device`.
  return device;
}

std::shared_ptr<AudioUnit> AVAudioOutputNode::audioUnit() const {
  std::lock_guard lock(mutex_);
  return audioUnit_;
}

std::shared_ptr<const AVAudioFormat> AVAudioOutputNode::outputFormat(uint32_t /*bus*/) const {
  std::lock_guard lock(mutex_);
  return outputFormat_;
}

void AVAudioOutputNode::setDeviceChangeHandler(std::function<OSStatus(AudioDeviceID)> handler) {
  std::lock_guard lock(handlerMutex_);
  deviceChangeHandler_ = std::move(handler);
}

void AVAudioOutputNode::setAudioUnit(std::shared_ptr<AudioUnit> unit) {
  std::lock_guard lock(mutex_);
  audioUnit_ = std::move(unit);
}

void AVAudioOutputNode::setOutputFormat(std::shared_ptr<const AVAudioFormat> format) {
  if (!format) format = std::make_shared<const AVAudioFormat>();
  {
    // The scope ends before notifyEngine(), so reading outputFormat() from there does not meet a
    // held lock.
    std::lock_guard lock(mutex_);
    outputFormat_ = std::move(format);
  }
  notifyEngine();
}

}  // namespace platform::audio
