#include "VoradEri/Nodes/Effects/Reverb.h"

#include <cmath>

namespace VoradEri {

Reverb::Reverb(std::shared_ptr<Node> input, float dryWetMix)
    : input_(std::move(input)), avAudioNode_(reverbAU_), dryWetMix_(dryWetMix) {
  reverbAU_->setWetDryMix(dryWetMix * 100);
}

void Reverb::start() {
  reverbAU_->setWetDryMix(dryWetMix_ * 100);
}
void Reverb::play() {
  start();
}
void Reverb::stop() {
  reverbAU_->setWetDryMix(0);
}
void Reverb::bypass() {
  stop();
}

void Reverb::setDryWetMix(float mix) {
  if (std::isnan(mix)) return;
  dryWetMix_ = mix > 1 ? 1.0f : (mix > 0 ? mix : 0.0f);
  reverbAU_->setWetDryMix(dryWetMix_ * 100);
}

void Reverb::loadFactoryPreset(platform::audio::AVAudioUnitReverbPreset preset) {
  reverbAU_->loadFactoryPreset(preset);
}

}  // namespace VoradEri
