#pragma once
// Stand-in for an engine's output node: the output unit that feeds the audio
// device, and the device's format. A fresh node plays to the default output
// device (AudioHardware), stereo at 44100 Hz, whose I/O buffer holds 512
// frames. The default device is looked up when first asked for (the node's
// current device, its unit's current-device property, a device chosen for
// it), so that an engine that only renders offline never touches the
// hardware. In a render pass it hands on what its input bus 0 gives. Safe
// from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "platform/audio/units/AudioUnit.h"

namespace platform::audio {

class AVAudioOutputNode : public AVAudioNode {
 public:
  static std::shared_ptr<AVAudioOutputNode> make();

  // The node's audio unit; null when it has none.
  std::shared_ptr<AudioUnit> audioUnit() const;
  // The format on the node's output side of `bus`; never null (an empty
  // format when none was given).
  std::shared_ptr<const AVAudioFormat> outputFormat(uint32_t bus) const override;

  // The device the output unit plays to; 0 for none. The first call on a
  // fresh node looks up the default device, which the node then keeps.
  AudioDeviceID currentDevice() const;
  // Asked on the setter's thread before the unit takes a new device: a
  // status other than noErr refuses it (the engine reopens its device here).
  // Not called while the handler is being replaced.
  void setDeviceChangeHandler(std::function<OSStatus(AudioDeviceID)> handler);

  // What the device is (tests and the simulation).
  void setAudioUnit(std::shared_ptr<AudioUnit> unit);
  void setOutputFormat(std::shared_ptr<const AVAudioFormat> format);

 protected:
  AVAudioOutputNode();
  bool honoursBypass() const override { return false; }

 private:
  OSStatus changeDevice(AudioDeviceID id);

  mutable std::mutex mutex_;
  std::shared_ptr<AudioUnit> audioUnit_;
  std::shared_ptr<const AVAudioFormat> outputFormat_;
  // No device has been chosen or looked up yet.
  static constexpr AudioDeviceID unresolved = ~AudioDeviceID{0};
  mutable std::atomic<AudioDeviceID> device_{unresolved};
  std::mutex handlerMutex_;  // held while the handler runs, so it can be cleared safely
  std::function<OSStatus(AudioDeviceID)> deviceChangeHandler_;
};

}  // namespace platform::audio
