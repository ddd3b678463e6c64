#pragma once
// Stand-in for an engine's output node: the output unit that feeds the audio
// device, and the device's format. A fresh node stands for a stereo device at
// 44100 Hz whose I/O buffer holds 512 frames. In a render pass it hands on
// what its input bus 0 gives. Safe from any thread.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/format/AVAudioFormat.h"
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

  // What the device is (tests and the simulation).
  void setAudioUnit(std::shared_ptr<AudioUnit> unit);
  void setOutputFormat(std::shared_ptr<const AVAudioFormat> format);

 protected:
  AVAudioOutputNode();
  bool honoursBypass() const override { return false; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AudioUnit> audioUnit_;
  std::shared_ptr<const AVAudioFormat> outputFormat_;
};

}  // namespace platform::audio
