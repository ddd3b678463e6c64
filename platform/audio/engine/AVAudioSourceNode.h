#pragma once
// Stand-in for AVAudioSourceNode: a node without inputs whose render block
// fills each slice. The block runs on the render thread; it gets the frame
// count and one pointer per output channel (zeroed), and may set isSilence.
// A non-zero status leaves the slice silent.

#include <functional>
#include <memory>

#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

using AVAudioSourceNodeRenderBlock =
    std::function<OSStatus(bool& isSilence, int64_t sampleTime, uint32_t frameCount,
                           float* const* channels, uint32_t channelCount)>;

class AVAudioSourceNode : public AVAudioNode {
 public:
  // The block is kept for the life of the node; `format` (null: standard
  // 44100 Hz stereo) is the node's output format when no connection says
  // otherwise.
  static std::shared_ptr<AVAudioSourceNode> make(
      AVAudioSourceNodeRenderBlock block, std::shared_ptr<const AVAudioFormat> format = nullptr);

  uint32_t numberOfInputs() const override { return 0; }

 protected:
  AVAudioSourceNode(AVAudioSourceNodeRenderBlock block,
                    std::shared_ptr<const AVAudioFormat> format);
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;
  bool honoursBypass() const override { return false; }
  std::shared_ptr<const AVAudioFormat> naturalFormat() const override;

 private:
  const AVAudioSourceNodeRenderBlock block_;
  const std::shared_ptr<const AVAudioFormat> format_;
  int64_t renderedFrames_ = 0;  // render thread only
  std::vector<float*> pointers_;  // render thread only
};

}  // namespace platform::audio
