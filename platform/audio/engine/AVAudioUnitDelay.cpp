#include "platform/audio/engine/AVAudioUnitDelay.h"

#include "platform/audio/dsp/DelayKernel.h"
#include "platform/audio/units/AUParameterTree.h"

namespace platform::audio {

std::shared_ptr<AVAudioUnitDelay> AVAudioUnitDelay::make() {
  auto p = makeEffectParameters({
      {"dryWetMix", "Dry-Wet Mix", 0, 0, 100, 100, kAudioUnitParameterUnit_Generic},
      {"time", "Delay time (Seconds)", 1, 0, 2, 1, kAudioUnitParameterUnit_Seconds},
      {"feedback", "Feedback (%)", 2, -100, 100, 50, kAudioUnitParameterUnit_Generic},
      {"lowPassCutoff", "Low Pass Cutoff Frequency", 3, 10, 22050, 15000,
       kAudioUnitParameterUnit_Hertz},
  });
  auto kernel = std::make_shared<DelayKernel>();
  auto render = [p, kernel](float* const* channels, uint32_t count, uint32_t frames, double rate) {
    kernel->process(channels, count, frames, rate,
                    {p[0]->value(), p[1]->value(), p[2]->value(), p[3]->value()});
  };
  return std::shared_ptr<AVAudioUnitDelay>(new AVAudioUnitDelay(
      std::move(p), std::move(render), [kernel] { kernel->reset(); },
      [kernel](uint32_t channels, uint32_t, double rate) { kernel->prepare(channels, rate); }));
}

AVAudioUnitDelay::AVAudioUnitDelay(std::vector<std::shared_ptr<AUParameter>> parameters,
                                   EffectUnitModel::Render render,
                                   EffectUnitModel::Reset reset,
                                   EffectUnitModel::Prepare prepare)
    : AVAudioUnitEffect(
          {kAudioUnitType_Effect, kAudioUnitSubType_Delay, kAudioUnitManufacturer_Apple, 0, 0},
          std::move(parameters), std::move(render), std::move(reset), std::move(prepare)) {}

std::shared_ptr<AUParameter> AVAudioUnitDelay::parameter(AUParameterAddress address) const {
  return auAudioUnit()->parameterTree()->parameterWithAddress(address);
}

}  // namespace platform::audio
