#include "VoradEri/Nodes/Generators/PlaygroundNoiseGenerator.h"

#include <random>

namespace VoradEri {

PlaygroundNoiseGenerator::PlaygroundNoiseGenerator(float amplitude) {
  setAmplitude(amplitude);
  sourceNode()->auAudioUnit()->setShouldBypassEffect(true);
}

std::shared_ptr<platform::audio::AVAudioSourceNode> PlaygroundNoiseGenerator::sourceNode() {
  if (sourceNode_) return sourceNode_;
  auto state = state_;
  auto random = std::make_shared<std::mt19937>(std::random_device{}());
  sourceNode_ = platform::audio::AVAudioSourceNode::make(
      [state, random](bool&, int64_t, uint32_t frames, float* const* channels,
                      uint32_t channelCount) {
        // 2^24 + 1 evenly likely values; the distribution draws without modulo bias.
        std::uniform_int_distribution<uint32_t> draw(0, 1u << 24);
        const platform::audio::AUAudioUnit* unit = state->unit.load();
        for (uint32_t i = 0; i < frames; ++i) {
          const float amplitude = state->amplitude.load(std::memory_order_relaxed);
          const uint32_t n = draw(*random);
          const float r = n == (1u << 24) ? 1.0f : static_cast<float>(n) * 0x1p-24f * 2.0f - 1.0f;
          const float sample = amplitude * r;
          for (uint32_t c = 0; c < channelCount; ++c) {
            channels[c][i] = unit != nullptr && unit->shouldBypassEffect() ? 0.0f : sample;
          }
        }
        return platform::audio::noErr;
      });
  state_->unit.store(sourceNode_->auAudioUnit().get());
  return sourceNode_;
}

std::shared_ptr<platform::audio::AVAudioNode> PlaygroundNoiseGenerator::avAudioNode() const {
  return sourceNode_;
}

}  // namespace VoradEri
