#include "VoradEri/Nodes/Generators/PlaygroundOscillator.h"

#include <cmath>

#include "VoradEri/Internals/Settings/Settings.h"

namespace VoradEri {

namespace {

// The phase moved by `step` and brought back into 0 ..< one cycle. fmod
// rather than repeated subtraction: a step of many cycles (or a huge one,
// where subtracting a cycle changes nothing) must not loop for long.
float advanced(float phase, float step) {
  float p = std::fmod(phase + step, PlaygroundOscillator::twoPi);
  if (p < 0) p += PlaygroundOscillator::twoPi;
  if (!(p < PlaygroundOscillator::twoPi) || !std::isfinite(p)) p = 0;
  return p;
}

}  // namespace

PlaygroundOscillator::PlaygroundOscillator(std::shared_ptr<Table> waveform, float frequency,
                                           float amplitude) {
  setWaveform(std::move(waveform));
  setFrequency(frequency);
  setAmplitude(amplitude);
  sourceNode()->auAudioUnit()->setShouldBypassEffect(true);
}

void PlaygroundOscillator::setWaveform(std::shared_ptr<Table> waveform) {
  waveform_ = std::move(waveform);
  auto samples =
      waveform_ ? std::make_shared<const std::vector<float>>(waveform_->content()) : nullptr;
  std::lock_guard lock(state_->samplesMutex);
  state_->samples = std::move(samples);
}

std::shared_ptr<platform::audio::AVAudioSourceNode> PlaygroundOscillator::sourceNode() {
  if (sourceNode_) return sourceNode_;
  auto state = state_;
  sourceNode_ = platform::audio::AVAudioSourceNode::make(
      [state, samples = std::shared_ptr<const std::vector<float>>()](
          bool&, int64_t, uint32_t frames, float* const* channels, uint32_t channelCount) mutable {
        // Never wait on the render thread: a set in progress is picked up next call.
        if (state->samplesMutex.try_lock()) {
          samples = state->samples;
          state->samplesMutex.unlock();
        }
        const auto rate = static_cast<float>(Settings::sampleRate());
        float step = twoPi / rate * state->frequency.load(std::memory_order_relaxed);
        if (!std::isfinite(step)) step = 0;
        const platform::audio::AUAudioUnit* unit = state->unit.load();
        // A phase set from outside may lie anywhere; bring it into the cycle first.
        float phase = advanced(state->phase.load(std::memory_order_relaxed), 0);
        for (uint32_t i = 0; i < frames; ++i) {
          float value = 0;
          if (samples && !samples->empty()) {
            const size_t count = samples->size();
            const float position = static_cast<float>(count) * (phase / twoPi);
            auto index = static_cast<size_t>(position);
            if (index >= count) index = 0;  // a phase that rounds up to a full cycle
            value = (*samples)[index] * state->amplitude.load(std::memory_order_relaxed);
          }
          phase = advanced(phase, step);
          state->phase.store(phase, std::memory_order_relaxed);
          const bool bypassed = unit != nullptr && unit->shouldBypassEffect();
          for (uint32_t c = 0; c < channelCount; ++c) channels[c][i] = bypassed ? 0.0f : value;
        }
        return platform::audio::noErr;
      });
  state_->unit.store(sourceNode_->auAudioUnit().get());
  return sourceNode_;
}

std::shared_ptr<platform::audio::AVAudioNode> PlaygroundOscillator::avAudioNode() const {
  return sourceNode_;
}

}  // namespace VoradEri
