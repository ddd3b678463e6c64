#include "platform/audio/engine/AVAudioUnitTimePitch.h"

#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"
#include "platform/audio/dsp/PitchShiftKernel.h"

namespace platform::audio {

namespace {

void storeBounded(std::atomic<float>& field, float value, double lo, double hi) {
  if (!std::isnan(value)) field.store(static_cast<float>(bounded(value, lo, hi, lo)));
}

}  // namespace

std::shared_ptr<AVAudioUnitTimePitch> AVAudioUnitTimePitch::make() {
  auto state = std::make_shared<State>();
  auto kernel = std::make_shared<PitchShiftKernel>();
  auto render = [state, kernel](float* const* channels, uint32_t count, uint32_t frames,
                                double rate) {
    kernel->process(channels, count, frames, rate, std::exp2(state->pitch.load() / 1200.0));
  };
  return std::shared_ptr<AVAudioUnitTimePitch>(new AVAudioUnitTimePitch(state, std::move(render)));
}

AVAudioUnitTimePitch::AVAudioUnitTimePitch(std::shared_ptr<State> state,
                                           EffectUnitModel::Render render)
    : AVAudioUnitEffect({kAudioUnitType_FormatConverter, kAudioUnitSubType_NewTimePitch,
                         kAudioUnitManufacturer_Apple, 0, 0},
                        {}, std::move(render)),
      state_(std::move(state)) {}

void AVAudioUnitTimePitch::setRate(float rate) {
  storeBounded(state_->rate, rate, 1.0 / 32, 32);
}
void AVAudioUnitTimePitch::setPitch(float cents) {
  storeBounded(state_->pitch, cents, -2400, 2400);
}
void AVAudioUnitTimePitch::setOverlap(float overlap) {
  storeBounded(state_->overlap, overlap, 3, 32);
}

}  // namespace platform::audio
