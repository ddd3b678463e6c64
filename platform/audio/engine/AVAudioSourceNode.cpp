/*
 * Produces each slice by calling a render block fixed at construction, giving it the output
 * channels' own storage to write into and a running frame count as the sample time. Without a
 * format of its own, the node falls back to the base class's natural format.
 */
#include "platform/audio/engine/AVAudioSourceNode.h"

#include <algorithm>

namespace platform::audio {

AVAudioSourceNode::AVAudioSourceNode(AVAudioSourceNodeRenderBlock block,
                                     std::shared_ptr<const AVAudioFormat> format)
    : AVAudioNode(std::make_shared<AUAudioUnit>(0)),
      block_(std::move(block)),
      format_(std::move(format)) {}

std::shared_ptr<AVAudioSourceNode> AVAudioSourceNode::make(
    AVAudioSourceNodeRenderBlock block, std::shared_ptr<const AVAudioFormat> format) {
  return std::shared_ptr<AVAudioSourceNode>(
      new AVAudioSourceNode(std::move(block), std::move(format)));
}

std::shared_ptr<const AVAudioFormat> AVAudioSourceNode::naturalFormat() const {
  return format_ ? format_ : AVAudioNode::naturalFormat();
}

void AVAudioSourceNode::process(const std::vector<const AudioChannels*>&, AudioChannels& output,
                                uint32_t frames) {
  if (!block_) return;
  // Kept between slices: a steady pass allocates nothing.
  std::vector<float*>& pointers = pointers_;
  pointers.resize(output.size());
  for (size_t c = 0; c < output.size(); ++c) pointers[c] = output[c].data();
  bool silence = false;
  const OSStatus status = block_(silence, renderedFrames_, frames, pointers.data(),
                                 static_cast<uint32_t>(pointers.size()));
  // Advanced even when the block reports an error, so the sample time keeps step with the slices:
  // after a failed first slice of 512 frames, the next call still gets 512.
  renderedFrames_ += frames;
  if (status != noErr) {
    for (auto& channel : output) std::fill(channel.begin(), channel.end(), 0.0f);
  }
}

}  // namespace platform::audio
