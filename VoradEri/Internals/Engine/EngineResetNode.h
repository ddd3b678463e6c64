#pragma once
// A sampler that is never played: the silent source put before a running
// engine's mixer that has no input yet, so that a first input can join it.

#include "platform/audio/engine/AVAudioUnitSampler.h"

namespace VoradEri {

class EngineResetNode : public platform::audio::AVAudioUnitSampler {
 public:
  using platform::audio::AVAudioUnitSampler::AVAudioUnitSampler;
};

}  // namespace VoradEri
