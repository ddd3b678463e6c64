#pragma once
// Stand-in for an engine's input node: the hardware input. Its format on
// input bus 0 is the device's (stereo at 44100 Hz unless a test sets
// another); it renders silence, as a quiet microphone would.

#include <mutex>

#include "platform/audio/engine/AVAudioNode.h"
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

 protected:
  AVAudioInputNode();
  void process(const std::vector<const AudioChannels*>&, AudioChannels&, uint32_t) override {}
  bool honoursBypass() const override { return false; }
  std::shared_ptr<const AVAudioFormat> naturalFormat() const override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const AVAudioFormat> hardwareFormat_;
  const std::shared_ptr<AudioUnit> audioUnit_ = std::make_shared<AudioUnit>();
};

}  // namespace platform::audio
