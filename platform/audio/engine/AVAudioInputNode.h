#pragma once
// Stand-in for an engine's input node: the hardware input. While a running
// engine captures an ALSA device for it (AVAudioEngineDeviceIO), it delivers
// what that device gives, in the device's format (its rate and channels):
// a tap on the node gets the device's frames, and where the node feeds a
// node at the engine's rate, the engine converts on that connection.
// Otherwise its device is simulated: stereo at
// 44100 Hz unless a test sets another format, every device channel carrying
// a tone of its own or the samples of a file a test names
// (SimulatedInputSignal). The I/O unit's channel map picks what the
// node delivers (ChannelMap): channel k is device channel map[k], -1 is
// silence, and a map naming a channel the device lacks is refused with
// kAudioUnitErr_InvalidPropertyValue. With a map set, the node's format has
// one channel per entry. While tapped it runs with its engine whether or not
// anything is connected to it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "platform/audio/hardware/CaptureRing.h"
#include "platform/audio/hardware/ChannelMap.h"
#include "platform/audio/hardware/SimulatedInputSignal.h"
#include "platform/audio/units/AudioUnit.h"

namespace platform::audio {

class AVAudioInputNode : public AVAudioNode {
 public:
  static std::shared_ptr<AVAudioInputNode> make();

  uint32_t numberOfInputs() const override { return 0; }
  // Bus 0 gives the hardware's format (an empty one when there is none).
  std::shared_ptr<const AVAudioFormat> inputFormat(uint32_t bus) const override;
  void setHardwareFormat(std::shared_ptr<const AVAudioFormat> format);
  // What an ALSA capture device gives, as its hardware parameters say: its
  // channel count and its rate (the engine output's rate when the device
  // takes that, else the nearest it takes). Null for a simulated device or
  // one that does not open. Opens and closes the device's PCM.
  std::shared_ptr<const AVAudioFormat> deviceFormat(AudioDeviceID device) const;
  // Takes `deviceFormat(device)` as the hardware format, so that the node
  // reports the device's rate and channels and a channel map is checked
  // against the channels the device has. Nothing for a simulated device.
  // Called when a device is chosen and before an engine captures.
  void followDevice(AudioDeviceID device);
  // The C handle of the input's I/O unit (channel map and other
  // properties); lives as long as the node.
  const std::shared_ptr<AudioUnit>& audioUnit() const { return audioUnit_; }

  // The device the input unit captures from (its current-device property;
  // the default input device until one is set); 0 for none.
  AudioDeviceID currentDevice() const;
  // Asked on the setter's thread before the unit takes a new device: a
  // status other than noErr refuses it (a running engine moves its capture
  // here). Not called while the handler is being replaced.
  void setDeviceChangeHandler(std::function<OSStatus(AudioDeviceID)> handler);
  // What a running engine captures from an ALSA device, which the node
  // then delivers through its channel map; none: the simulated device.
  void setCaptureSource(std::shared_ptr<CaptureRing> ring);
  // While a running engine plays live with the node on an ALSA device, the
  // node delivers only what that device captures: silence until the
  // capture opens, never the simulated device's signal.
  void setLive(bool live) { live_.store(live); }

  // The map last accepted by the I/O unit; none before one was set.
  std::optional<ChannelMap> channelMap() const;

  // What the simulated device hears: a tone per channel (the default), or
  // the file at `path` looped (its channel c on device channel c). The file
  // is read at once; false (and the signal unchanged) when it cannot be.
  void useTones();
  bool useFile(const std::string& path);

 protected:
  AVAudioInputNode();
  void process(const std::vector<const AudioChannels*>&, AudioChannels& output,
               uint32_t frames) override;
  bool honoursBypass() const override { return false; }
  std::shared_ptr<const AVAudioFormat> naturalFormat() const override;

 private:
  OSStatus acceptChannelMap(const void* data, uint32_t size);
  OSStatus changeDevice(AudioDeviceID id);

  mutable std::mutex mutex_;
  std::shared_ptr<const AVAudioFormat> hardwareFormat_;
  std::optional<ChannelMap> channelMap_;
  int64_t framesCaptured_ = 0;
  SimulatedInputSignal signal_;
  const std::shared_ptr<AudioUnit> audioUnit_ = std::make_shared<AudioUnit>();
  // Swapped by the engine, read by the render thread, which only tries the
  // lock (a slice met mid-swap is silent) and so never waits or frees a ring.
  std::mutex captureMutex_;
  std::shared_ptr<CaptureRing> capture_;
  std::atomic<bool> live_{false};
  // The render thread's: what the device gave this slice, and the last map
  // seen (copied only when it changes, so a pass allocates nothing).
  AudioChannels device_;
  AudioChannels mapped_;
  std::optional<ChannelMap> renderMap_;
  uint64_t mapVersion_ = 0;        // under mutex_
  uint64_t renderMapVersion_ = ~uint64_t{0};
  std::mutex handlerMutex_;  // held while the handler runs, so it can be cleared safely
  std::function<OSStatus(AudioDeviceID)> deviceChangeHandler_;
};

}  // namespace platform::audio
