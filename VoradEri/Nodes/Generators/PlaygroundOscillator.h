#pragma once
// A source that reads one cycle of a waveform (a Table) at `frequency` Hz,
// scaled by `amplitude`, into every channel. It is made silent (its source
// node's unit bypassed, so the render block writes zeros while the phase
// still advances) and switched with the Node defaults start() and stop(); it
// has no inputs.
//
// The render block runs on the render thread and shares only atomics with
// the caller's thread: it reads a copy of the waveform's samples taken when
// the waveform is set (later changes to the Table are not heard until it is
// set again), and holds no reference to the oscillator. Without a waveform,
// or with an empty one, it renders zeros; a frequency or rate that makes the
// phase step not finite holds the phase where it is.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "VoradEri/Internals/Table/Table.h"
#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioSourceNode.h"

namespace VoradEri {

class PlaygroundOscillator : public Node {
 public:
  // One full cycle in radians, as the phase wraps (one step below 2π in 32 bits).
  static constexpr float twoPi = 6.283185f;

  explicit PlaygroundOscillator(std::shared_ptr<Table> waveform = std::make_shared<Table>(),
                                float frequency = 440, float amplitude = 1);

  // The source node, made on first use and kept for the oscillator's life.
  std::shared_ptr<platform::audio::AVAudioSourceNode> sourceNode();

  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override;

  // The phase in radians, 0 up to a full cycle; advanced by the render block.
  float currentPhase() const { return state_->phase.load(std::memory_order_relaxed); }
  void setCurrentPhase(float phase) { state_->phase.store(phase, std::memory_order_relaxed); }
  const std::shared_ptr<Table>& waveform() const { return waveform_; }
  // Keeps the table and hands the render block a copy of its samples.
  void setWaveform(std::shared_ptr<Table> waveform);

  // Not clamped. `frequency` takes effect at the next render call, `amplitude`
  // at the next frame.
  float frequency() const { return state_->frequency.load(std::memory_order_relaxed); }
  void setFrequency(float frequency) {
    state_->frequency.store(frequency, std::memory_order_relaxed);
  }
  float amplitude() const { return state_->amplitude.load(std::memory_order_relaxed); }
  void setAmplitude(float amplitude) {
    state_->amplitude.store(amplitude, std::memory_order_relaxed);
  }

 private:
  struct State {
    std::atomic<float> phase{0};
    std::atomic<float> frequency{440};
    std::atomic<float> amplitude{1};
    // The waveform's samples as last set, handed over under `samplesMutex`;
    // the render block only tries the lock and otherwise keeps its copy.
    std::mutex samplesMutex;
    std::shared_ptr<const std::vector<float>> samples;
    std::atomic<const platform::audio::AUAudioUnit*> unit{nullptr};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<Table> waveform_;
  std::shared_ptr<platform::audio::AVAudioSourceNode> sourceNode_;
};

}  // namespace VoradEri
