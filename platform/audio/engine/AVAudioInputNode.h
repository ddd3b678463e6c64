#pragma once
// Stand-in for an engine's input node: the hardware input. Its device is
// simulated: stereo at 44100 Hz unless a test sets another format, every
// device channel carrying a tone of its own or the samples of a file a test
// names (SimulatedInputSignal). The I/O unit's channel map picks what the
// node delivers (ChannelMap): channel k is device channel map[k], -1 is
// silence, and a map naming a channel the device lacks is refused with
// kAudioUnitErr_InvalidPropertyValue. With a map set, the node's format has
// one channel per entry. While tapped it runs with its engine whether or not
// anything is connected to it.

#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/engine/AVAudioNode.h"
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
  // The C handle of the input's I/O unit (channel map and other
  // properties); lives as long as the node.
  const std::shared_ptr<AudioUnit>& audioUnit() const { return audioUnit_; }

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

  mutable std::mutex mutex_;
  std::shared_ptr<const AVAudioFormat> hardwareFormat_;
  std::optional<ChannelMap> channelMap_;
  int64_t framesCaptured_ = 0;
  SimulatedInputSignal signal_;
  const std::shared_ptr<AudioUnit> audioUnit_ = std::make_shared<AudioUnit>();
};

}  // namespace platform::audio
