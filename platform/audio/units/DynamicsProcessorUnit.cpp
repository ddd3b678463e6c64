/*
 * Builds the dynamics processor from seven settings, three read-only meters and a kernel shared by
 * its render and reset functions. Each render call passes the settings to the kernel, processes
 * the audio, then publishes the kernel's meter readings as parameter values.
 */
#include "platform/audio/units/DynamicsProcessorUnit.h"

#include "platform/audio/dsp/DynamicsKernel.h"

namespace platform::audio {

EffectUnitModel makeDynamicsProcessorUnitModel() {
  // List position and address part ways after the first seven: the meters sit at positions 7 to 9
  // but have addresses 1000, 2000 and 3000. The render function indexes by position, so new
  // entries must not shift them.
  auto p = makeEffectParameters({
      {"threshold", "Threshold", 0, -40, 20, -20, kAudioUnitParameterUnit_Decibels},
      {"headRoom", "Head Room", 1, 0.1f, 40, 5, kAudioUnitParameterUnit_Decibels},
      {"expansionRatio", "Expansion Ratio", 2, 1, 50, 2, kAudioUnitParameterUnit_Rate},
      {"expansionThreshold", "Expansion Threshold", 3, 1, 50, 2, kAudioUnitParameterUnit_Decibels},
      {"attackTime", "Attack Time", 4, 0.0001f, 0.2f, 0.001f, kAudioUnitParameterUnit_Seconds},
      {"releaseTime", "Release Time", 5, 0.01f, 3, 0.05f, kAudioUnitParameterUnit_Seconds},
      {"masterGain", "Master Gain", 6, -40, 40, 0, kAudioUnitParameterUnit_Decibels},
      {"compressionAmount", "Compression Amount", 1000, -120, 120, 0,
       kAudioUnitParameterUnit_Decibels, true},
      {"inputAmplitude", "Input Amplitude", 2000, -120, 20, -120, kAudioUnitParameterUnit_Decibels,
       true},
      {"outputAmplitude", "Output Amplitude", 3000, -120, 20, -120,
       kAudioUnitParameterUnit_Decibels, true},
  });
  auto kernel = std::make_shared<DynamicsKernel>();
  auto render = [p, kernel](float* const* channels, uint32_t count, uint32_t frames, double rate) {
    const DynamicsKernel::Settings s{p[0]->value(), p[1]->value(), p[2]->value(), p[3]->value(),
                                     p[4]->value(), p[5]->value(), p[6]->value()};
    kernel->process(channels, count, frames, rate, s);
    // Read after process so that the readings can include the block just rendered.
    const auto& meters = kernel->meters();
    // Stored clamped and without calling observers, which keeps their code off the render thread.
    // A compression reading of -150 would be kept as -120.
    p[7]->setValueFromRender(meters.compressionAmount);
    p[8]->setValueFromRender(meters.inputAmplitude);
    p[9]->setValueFromRender(meters.outputAmplitude);
  };
  return {std::move(p), std::move(render), [kernel] { kernel->reset(); }};
}

}  // namespace platform::audio
