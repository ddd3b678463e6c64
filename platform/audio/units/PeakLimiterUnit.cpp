#include "platform/audio/units/PeakLimiterUnit.h"

#include "platform/audio/dsp/PeakLimiterKernel.h"

namespace platform::audio {

EffectUnitModel makePeakLimiterUnitModel() {
  auto p = makeEffectParameters({
      {"attackTime", "Attack Time", 0, 0.001f, 0.03f, 0.012f, kAudioUnitParameterUnit_Seconds},
      {"decayTime", "Decay Time", 1, 0.001f, 0.06f, 0.024f, kAudioUnitParameterUnit_Seconds},
      {"preGain", "Pre Gain", 2, -40, 40, 0, kAudioUnitParameterUnit_Decibels},
  });
  auto kernel = std::make_shared<PeakLimiterKernel>();
  auto render = [p, kernel](float* const* channels, uint32_t count, uint32_t frames, double rate) {
    kernel->process(channels, count, frames, rate, {p[0]->value(), p[1]->value(), p[2]->value()});
  };
  return {std::move(p), std::move(render), [kernel] { kernel->reset(); }};
}

}  // namespace platform::audio
