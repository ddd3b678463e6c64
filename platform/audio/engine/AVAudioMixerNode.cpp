#include "platform/audio/engine/AVAudioMixerNode.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/engine/AVAudioEngine.h"

namespace platform::audio {

AVAudioMixerNode::AVAudioMixerNode()
    : AVAudioNode(std::make_shared<AUAudioUnit>(1, true, maximumInputBusses)) {}

std::shared_ptr<AVAudioMixerNode> AVAudioMixerNode::make() {
  return std::shared_ptr<AVAudioMixerNode>(new AVAudioMixerNode());
}

void AVAudioMixerNode::setOutputVolume(float volume) {
  outputVolume_.store(std::isnan(volume) || volume < 0 ? 0.0f : volume);
}

void AVAudioMixerNode::setPan(float pan) {
  pan_.store(std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f));
}

uint32_t AVAudioMixerNode::nextAvailableInputBus() const {
  auto* e = engine();
  if (e == nullptr) return 0;
  for (uint32_t bus = 0;; ++bus) {
    if (!e->inputConnectionPoint(*this, bus)) return bus;
  }
}

namespace {

// `to[i] = from[i] + 0`: the sum of silence and one input, exactly (a
// negative zero comes out positive, as it would added to silence), without
// reading the slice first. In blocks for GCC's -O2 vectoriser.
void startSum(float* __restrict to, const float* __restrict from, size_t count) {
  constexpr size_t block = 16;
  size_t i = 0;
  for (; i + block <= count; i += block)
    for (size_t k = 0; k < block; ++k) to[i + k] = from[i + k] + 0.0f;
  for (; i < count; ++i) to[i] = from[i] + 0.0f;
}

}  // namespace

void AVAudioMixerNode::process(const std::vector<const AudioChannels*>& inputs,
                               AudioChannels& output, uint32_t frames) {
  const auto channels = static_cast<uint32_t>(output.size());
  // The slice comes as it was left (writesWholeSlice): the first input that
  // fits the output's channels starts the sum, otherwise silence does.
  bool started = false;
  for (const AudioChannels* input : inputs) {
    if (input == nullptr) continue;
    if (!started && input->size() == channels &&
        std::all_of(input->begin(), input->end(),
                    [&](const std::vector<float>& channel) { return channel.size() >= frames; })) {
      for (uint32_t c = 0; c < channels; ++c) startSum(output[c].data(), (*input)[c].data(), frames);
      started = true;
      continue;
    }
    if (!started) {
      for (auto& channel : output) std::fill_n(channel.data(), frames, 0.0f);
      started = true;
    }
    addFittedChannels(*input, output, frames);
  }
  if (!started)
    for (auto& channel : output) std::fill_n(channel.data(), frames, 0.0f);
  const float volume = outputVolume();
  const float pan = this->pan();
  for (uint32_t c = 0; c < channels; ++c) {
    float gain = volume;
    if (channels == 2) gain *= c == 0 ? std::min(1.0f, 1.0f - pan) : std::min(1.0f, 1.0f + pan);
    if (gain == 1.0f) continue;  // the usual case: a pass over the slice spared
    // In blocks of a fixed count, which GCC vectorises at -O2 too.
    float* samples = output[c].data();
    size_t i = 0;
    for (; i + 16 <= frames; i += 16)
      for (size_t k = 0; k < 16; ++k) samples[i + k] *= gain;
    for (; i < frames; ++i) samples[i] *= gain;
  }
}

}  // namespace platform::audio
