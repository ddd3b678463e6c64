#include "platform/audio/dsp/Biquad.h"

#include <cmath>
#include <numbers>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

namespace {

struct Angle {
  double cosine, sine;
};

Angle angle(double sampleRate, double frequency) {
  const double rate = usableSampleRate(sampleRate);
  const double f = bounded(frequency, 1.0, rate * 0.49, 1000.0);
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  return {std::cos(w0), std::sin(w0)};
}

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double usableQ(double q) {
  return bounded(q, 0.025, 100.0, std::numbers::sqrt2 / 2);
}

double shelfAmplitude(double gainDB) {
  return std::pow(10.0, bounded(gainDB, -60.0, 60.0, 0.0) / 40.0);
}

}  // namespace

BiquadCoefficients BiquadCoefficients::lowPass(double sampleRate, double frequency, double q) {
  const auto [c, s] = angle(sampleRate, frequency);
  const double alpha = s / (2 * usableQ(q));
  return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::highPass(double sampleRate, double frequency, double q) {
  const auto [c, s] = angle(sampleRate, frequency);
  const double alpha = s / (2 * usableQ(q));
  return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::bandPass(double sampleRate, double frequency,
                                                double octaves) {
  const auto [c, s] = angle(sampleRate, frequency);
  const double rate = usableSampleRate(sampleRate);
  const double w0 = 2.0 * std::numbers::pi * bounded(frequency, 1.0, rate * 0.49, 1000.0) / rate;
  const double bw = bounded(octaves, 0.01, 12.0, 1.0);
  const double alpha = s * std::sinh(std::numbers::ln2 / 2 * bw * w0 / s);
  return normalised(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::lowShelf(double sampleRate, double frequency,
                                                double gainDB) {
  const auto [c, s] = angle(sampleRate, frequency);
  const double a = shelfAmplitude(gainDB);
  const double alpha = s / 2 * std::numbers::sqrt2;  // shelf slope 1
  const double k = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) - (a - 1) * c + k), 2 * a * ((a - 1) - (a + 1) * c),
                    a * ((a + 1) - (a - 1) * c - k), (a + 1) + (a - 1) * c + k,
                    -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - k);
}

BiquadCoefficients BiquadCoefficients::highShelf(double sampleRate, double frequency,
                                                 double gainDB) {
  const auto [c, s] = angle(sampleRate, frequency);
  const double a = shelfAmplitude(gainDB);
  const double alpha = s / 2 * std::numbers::sqrt2;
  const double k = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c),
                    a * ((a + 1) + (a - 1) * c - k), (a + 1) - (a - 1) * c + k,
                    2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - k);
}

BiquadCoefficients BiquadCoefficients::peaking(double sampleRate, double frequency, double q,
                                               double gainDB) {
  const auto [c, s] = angle(sampleRate, frequency);
  const double a = shelfAmplitude(gainDB);
  const double alpha = s / (2 * usableQ(q));
  return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

void Biquad::process(float* const* channels, uint32_t channelCount, uint32_t frames) {
  if (state_.size() < channelCount) state_.resize(channelCount);
  for (uint32_t ch = 0; ch < channelCount; ++ch) {
    float* samples = channels[ch];
    State& st = state_[ch];
    for (uint32_t i = 0; i < frames; ++i) {
      // Transposed direct form II: two state values per channel.
      const double x = std::isfinite(samples[i]) ? samples[i] : 0.0;
      const double y = c_.b0 * x + st.z1;
      st.z1 = flushed(c_.b1 * x - c_.a1 * y + st.z2);
      st.z2 = flushed(c_.b2 * x - c_.a2 * y);
      samples[i] = static_cast<float>(y);
    }
  }
}

}  // namespace platform::audio
