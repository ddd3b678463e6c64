#pragma once
// A source of uniform white noise for quick experiments: every frame draws
// one number in -1...1 (both ends possible), scales it by `amplitude` and
// writes it to every channel. It is made silent (its source node's unit
// bypassed, so the render block writes zeros) and switched with the Node
// defaults start() and stop(); it has no inputs.
//
// The render block runs on the render thread and shares only atomics with
// the caller's thread; it holds no reference to the generator, so a source
// node still attached after the generator is gone renders safely.

#include <atomic>
#include <memory>
#include <vector>

#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioSourceNode.h"

namespace VoradEri {

class PlaygroundNoiseGenerator : public Node {
 public:
  explicit PlaygroundNoiseGenerator(float amplitude = 1);

  // The source node, made on first use and kept for the generator's life.
  std::shared_ptr<platform::audio::AVAudioSourceNode> sourceNode();

  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override;

  // The peak level; not clamped. Takes effect at the next frame rendered.
  float amplitude() const { return state_->amplitude.load(std::memory_order_relaxed); }
  void setAmplitude(float amplitude) {
    state_->amplitude.store(amplitude, std::memory_order_relaxed);
  }

 private:
  struct State {
    std::atomic<float> amplitude{1};
    // The unit of the node that owns the block (alive whenever it runs).
    std::atomic<const platform::audio::AUAudioUnit*> unit{nullptr};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<platform::audio::AVAudioSourceNode> sourceNode_;
};

}  // namespace VoradEri
