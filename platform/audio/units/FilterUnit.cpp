#include "platform/audio/units/FilterUnit.h"

#include <cmath>
#include <numbers>

#include "platform/audio/dsp/Biquad.h"

namespace platform::audio {

namespace {

using Shape = BiquadCoefficients (*)(double rate, const std::vector<std::shared_ptr<AUParameter>>&);

// Resonance in dB lifts the filter's Q above the flat 1/√2.
double resonanceQ(AUValue resonanceDB) {
  return std::numbers::sqrt2 / 2 * std::pow(10.0, resonanceDB / 20.0);
}

EffectUnitModel filterModel(std::vector<std::shared_ptr<AUParameter>> p, Shape shape) {
  auto filter = std::make_shared<Biquad>();
  auto render = [p, filter, shape](float* const* channels, uint32_t count, uint32_t frames,
                                   double rate) {
    // Recomputing per slice follows every change, ramps included, at slice pace.
    filter->setCoefficients(shape(rate, p));
    filter->process(channels, count, frames);
  };
  return {std::move(p), std::move(render), [filter] { filter->reset(); }};
}

}  // namespace

std::optional<EffectUnitModel> makeFilterUnitModel(OSType subType) {
  using P = const std::vector<std::shared_ptr<AUParameter>>&;
  switch (subType) {
    case kAudioUnitSubType_BandPassFilter:
      return filterModel(
          makeEffectParameters({
              {"centerFrequency", "Center Frequency", 0, 20, 22050, 5000,
               kAudioUnitParameterUnit_Hertz},
              {"bandwidth", "Bandwidth", 1, 100, 12000, 600, kAudioUnitParameterUnit_Cents},
          }),
          [](double rate, P p) {
            return BiquadCoefficients::bandPass(rate, p[0]->value(), p[1]->value() / 1200.0);
          });
    case kAudioUnitSubType_HighPassFilter:
    case kAudioUnitSubType_LowPassFilter: {
      auto p = makeEffectParameters({
          {"cutoffFrequency", "Cutoff Frequency", 0, 10, 22050, 6900,
           kAudioUnitParameterUnit_Hertz},
          {"resonance", "Resonance", 1, -20, 40, 0, kAudioUnitParameterUnit_Decibels},
      });
      if (subType == kAudioUnitSubType_HighPassFilter) {
        return filterModel(std::move(p), [](double rate, P p) {
          return BiquadCoefficients::highPass(rate, p[0]->value(), resonanceQ(p[1]->value()));
        });
      }
      return filterModel(std::move(p), [](double rate, P p) {
        return BiquadCoefficients::lowPass(rate, p[0]->value(), resonanceQ(p[1]->value()));
      });
    }
    case kAudioUnitSubType_HighShelfFilter:
      return filterModel(makeEffectParameters({
                             {"cutOffFrequency", "Cut Off Frequency", 0, 10000, 22050, 10000,
                              kAudioUnitParameterUnit_Hertz},
                             {"gain", "Gain", 1, -40, 40, 0, kAudioUnitParameterUnit_Decibels},
                         }),
                         [](double rate, P p) {
                           return BiquadCoefficients::highShelf(rate, p[0]->value(), p[1]->value());
                         });
    case kAudioUnitSubType_LowShelfFilter:
      return filterModel(makeEffectParameters({
                             {"cutoffFrequency", "Cutoff Frequency", 0, 10, 200, 80,
                              kAudioUnitParameterUnit_Hertz},
                             {"gain", "Gain", 1, -40, 40, 0, kAudioUnitParameterUnit_Decibels},
                         }),
                         [](double rate, P p) {
                           return BiquadCoefficients::lowShelf(rate, p[0]->value(), p[1]->value());
                         });
    case kAudioUnitSubType_ParametricEQ:
      return filterModel(
          makeEffectParameters({
              {"centerFreq", "Center Freq", 0, 20, 22050, 2000, kAudioUnitParameterUnit_Hertz},
              {"q", "Q", 1, 0.1f, 20, 1, kAudioUnitParameterUnit_Hertz},
              {"gain", "Gain", 2, -20, 20, 0, kAudioUnitParameterUnit_Decibels},
          }),
          [](double rate, P p) {
            return BiquadCoefficients::peaking(rate, p[0]->value(), p[1]->value(), p[2]->value());
          });
    default:
      return std::nullopt;
  }
}

}  // namespace platform::audio
