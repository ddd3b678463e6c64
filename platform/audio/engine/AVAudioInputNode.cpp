#include "platform/audio/engine/AVAudioInputNode.h"

namespace platform::audio {

AVAudioInputNode::AVAudioInputNode()
    : AVAudioNode(std::make_shared<AUAudioUnit>(0)),
      hardwareFormat_(AVAudioFormat::standardFormat(44100.0, 2)) {}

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
