/*
 * Builds the distortion effect as a parameter list, a render function and a reset function. The
 * two functions share one kernel, so a reset clears the same state that rendering builds up. Each
 * render call reads the current parameter values afresh and hands them to the kernel with the
 * audio buffers.
 */
#include "platform/audio/units/DistortionUnit.h"

#include "platform/audio/dsp/DistortionKernel.h"

namespace platform::audio {

// Addresses run from 0 to 15 in list order, so here p[n] is also the parameter at address n. Each
// call makes its own parameters and kernel, so two units share no state.
EffectUnitModel makeDistortionUnitModel() {
  // Listed by address, as the unit's tree lists them.
  auto p = makeEffectParameters({
      {"delay", "Delay", 0, 0.1f, 500, 0.1f, kAudioUnitParameterUnit_Milliseconds},
      {"decay", "Decay", 1, 0.1f, 50, 1, kAudioUnitParameterUnit_Rate},
      {"delayMix", "Delay Mix", 2, 0, 100, 50, kAudioUnitParameterUnit_Percent},
      {"decimation", "Decimation", 3, 0, 100, 50, kAudioUnitParameterUnit_Percent},
      {"rounding", "Rounding", 4, 0, 100, 0, kAudioUnitParameterUnit_Percent},
      {"decimationMix", "Decimation Mix", 5, 0, 100, 50, kAudioUnitParameterUnit_Percent},
      {"linearTerm", "Linear Term", 6, 0, 1, 0.5f, kAudioUnitParameterUnit_LinearGain},
      {"squaredTerm", "Squared Term", 7, 0, 20, 10, kAudioUnitParameterUnit_LinearGain},
      {"cubicTerm", "Cubic Term", 8, 0, 20, 10, kAudioUnitParameterUnit_LinearGain},
      {"polynomialMix", "Polynomial Mix", 9, 0, 100, 50, kAudioUnitParameterUnit_Percent},
      {"ringModFreq1", "Ring Mod Freq1", 10, 0.5f, 8000, 100, kAudioUnitParameterUnit_Hertz},
      {"ringModFreq2", "Ring Mod Freq2", 11, 0.5f, 8000, 100, kAudioUnitParameterUnit_Hertz},
      {"ringModBalance", "Ring Mod Balance", 12, 0, 100, 50, kAudioUnitParameterUnit_Percent},
      {"ringModMix", "Ring Mod Mix", 13, 0, 100, 0, kAudioUnitParameterUnit_Percent},
      {"softClipGain", "Soft Clip Gain", 14, -80, 20, -6, kAudioUnitParameterUnit_Decibels},
      {"finalMix", "Final Mix", 15, 0, 100, 50, kAudioUnitParameterUnit_Percent},
  });
  auto kernel = std::make_shared<DistortionKernel>();
  auto render = [p, kernel](float* const* channels, uint32_t count, uint32_t frames, double rate) {
    // Filled by position, not by address: the ring modulator's p[10] to p[13] come before the
    // decimator's p[3] to p[5]. Reordering the parameter list or this one would send values to the
    // wrong settings without a compile error.
    const DistortionKernel::Settings s{
        p[0]->value(),  p[1]->value(),  p[2]->value(),  p[10]->value(),
        p[11]->value(), p[12]->value(), p[13]->value(), p[3]->value(),
        p[4]->value(),  p[5]->value(),  p[6]->value(),  p[7]->value(),
        p[8]->value(),  p[9]->value(),  p[14]->value(), p[15]->value()};
    kernel->process(channels, count, frames, rate, s);
  };
  // The render function holds its own copy of the pointer list, so moving p out leaves it intact
  // and both lists refer to the same parameters.
  return {std::move(p), std::move(render), [kernel] { kernel->reset(); }};
}

}  // namespace platform::audio
