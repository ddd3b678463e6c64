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
      new AVAudioUnitEffect(description, std::move(model.parameters), std::move(model.render)));
}

AVAudioUnitEffect::AVAudioUnitEffect(const AudioComponentDescription& description,
                                     std::vector<std::shared_ptr<AUParameter>> parameters,
                                     EffectUnitModel::Render render)
    : AVAudioUnit(description), render_(std::move(render)) {
  std::vector<std::shared_ptr<AUParameterNode>> children(parameters.begin(), parameters.end());
  auAudioUnit()->setParameterTree(AUParameterTree::createTree(std::move(children)));
}

void AVAudioUnitEffect::process(const std::vector<const AudioChannels*>& inputs,
                                AudioChannels& output, uint32_t frames) {
  if (inputs.empty() || inputs[0] == nullptr) return;  // no input: the slice stays silent
  output = fitChannels(*inputs[0], static_cast<uint32_t>(output.size()), frames);
  if (!render_) return;
  std::vector<float*> planes;
  planes.reserve(output.size());
  for (auto& channel : output) planes.push_back(channel.data());
  const auto format = outputFormat(0);
  render_(planes.data(), static_cast<uint32_t>(planes.size()), frames,
          format ? format->sampleRate() : 0.0);
}

}  // namespace platform::audio
