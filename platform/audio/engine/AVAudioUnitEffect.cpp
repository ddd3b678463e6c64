#include "platform/audio/engine/AVAudioUnitEffect.h"

#include "platform/audio/units/AUParameterTree.h"

namespace platform::audio {

std::shared_ptr<AVAudioUnitEffect> AVAudioUnitEffect::make(
    const AudioComponentDescription& description) {
  EffectUnitModel model;
  if (description.componentType == kAudioUnitType_Effect &&
      description.componentManufacturer == kAudioUnitManufacturer_Apple) {
    if (auto known = appleEffectModel(description.componentSubType)) model = std::move(*known);
  }
  return std::shared_ptr<AVAudioUnitEffect>(
      new AVAudioUnitEffect(description, std::move(model.parameters), std::move(model.render),
                            std::move(model.reset)));
}

AVAudioUnitEffect::AVAudioUnitEffect(const AudioComponentDescription& description,
                                     std::vector<std::shared_ptr<AUParameter>> parameters,
                                     EffectUnitModel::Render render,
                                     EffectUnitModel::Reset reset,
                                     EffectUnitModel::Prepare prepare)
    : AVAudioUnit(description),
      render_(std::move(render)),
      reset_(std::move(reset)),
      prepare_(std::move(prepare)) {
  std::vector<std::shared_ptr<AUParameterNode>> children(parameters.begin(), parameters.end());
  auAudioUnit()->setParameterTree(AUParameterTree::createTree(std::move(children)));
}

void AVAudioUnitEffect::process(const std::vector<const AudioChannels*>& inputs,
                                AudioChannels& output, uint32_t frames) {
  if (inputs.empty() || inputs[0] == nullptr) return;  // no input: the slice stays silent
  fitChannelsInto(*inputs[0], output, frames);
  if (!render_) return;
  if (takeReset() && reset_) reset_();
  // Kept between slices: a steady pass allocates nothing.
  planes_.resize(output.size());
  for (size_t c = 0; c < output.size(); ++c) planes_[c] = output[c].data();
  const auto format = renderFormat();
  render_(planes_.data(), static_cast<uint32_t>(planes_.size()), frames,
          format ? format->sampleRate() : 0.0);
}

void AVAudioUnitEffect::prepareToRender(uint32_t channels, uint32_t maximumFrames,
                                        double sampleRate) {
  if (!render_) return;
  // A reset asked for meanwhile clears the memory first, as the first slice
  // would have.
  if (takeReset() && reset_) reset_();
  planes_.reserve(channels);
  if (prepare_) prepare_(channels, maximumFrames, sampleRate);
}

bool AVAudioUnitEffect::takeReset() {
  const int resets = auAudioUnit()->resetCount();
  if (resets == resetsSeen_) return false;
  resetsSeen_ = resets;
  return true;
}

}  // namespace platform::audio
