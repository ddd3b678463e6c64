#include "platform/audio/engine/AVAudioUnitVarispeed.h"

#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"
#include "platform/audio/dsp/PitchShiftKernel.h"
#include "platform/audio/engine/AVAudioUnitTimePitch.h"

namespace platform::audio {

std::shared_ptr<AVAudioUnitVarispeed> AVAudioUnitVarispeed::make() {
  auto rate = std::make_shared<std::atomic<float>>(1.0f);
  auto kernel = std::make_shared<PitchShiftKernel>();
  auto render = [rate, kernel](float* const* channels, uint32_t count, uint32_t frames,
                               double sampleRate) {
    kernel->process(channels, count, frames, sampleRate, rate->load());
  };
  return std::shared_ptr<AVAudioUnitVarispeed>(new AVAudioUnitVarispeed(rate, std::move(render)));
}

AVAudioUnitVarispeed::AVAudioUnitVarispeed(std::shared_ptr<std::atomic<float>> rate,
                                           EffectUnitModel::Render render)
    : AVAudioUnitEffect({kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed,
                         kAudioUnitManufacturer_Apple, 0, 0},
                        {}, std::move(render)),
      rate_(std::move(rate)) {}

void AVAudioUnitVarispeed::setRate(float rate) {
  if (!std::isnan(rate)) rate_->store(static_cast<float>(bounded(rate, 0.25, 4, 1)));
}

}  // namespace platform::audio
