#include "platform/audio/dsp/DistortionKernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

namespace {

double percent(float value, double fallback) {
  return bounded(value, 0.0, 100.0, fallback) / 100.0;
}

}  // namespace

void DistortionKernel::reset() {
  channels_.clear();
  phase1_ = phase2_ = 0;
}

void DistortionKernel::process(float* const* channels, uint32_t channelCount, uint32_t frames,
                               double sampleRate, const Settings& s) {
  const double rate = usableSampleRate(sampleRate);
  // The echo line holds the longest delay (500 ms) at this rate.
  const auto echoLength = static_cast<uint32_t>(std::ceil(rate * 0.5)) + 2;
  if (echoRate_ != rate || channels_.size() < channelCount) {
    channels_.resize(std::max<size_t>(channels_.size(), channelCount));
    for (auto& ch : channels_) {
      ch.echo.assign(echoLength, 0.0f);
      ch.echoWrite = 0;
    }
    echoRate_ = rate;
  }

  const double delayMs = bounded(s.delay, 0.1, 500.0, 0.1);
  const auto delaySamples = std::clamp<uint32_t>(
      static_cast<uint32_t>(std::lround(delayMs * rate / 1000.0)), 1, echoLength - 1);
  // A higher decay rate lets each echo fade more slowly; the gain stays below 1.
  const double echoGain = std::exp(-1.0 / bounded(s.decay, 0.1, 50.0, 1.0));
  const double delayMix = percent(s.delayMix, 50);
  const double step1 = 2 * std::numbers::pi * bounded(s.ringModFreq1, 0.5, 8000, 100) / rate;
  const double step2 = 2 * std::numbers::pi * bounded(s.ringModFreq2, 0.5, 8000, 100) / rate;
  const double balance = percent(s.ringModBalance, 50);
  const double ringMix = percent(s.ringModMix, 0);
  const auto holdPeriod = static_cast<uint32_t>(1 + std::lround(percent(s.decimation, 50) * 31));
  // Rounding keeps fewer bits: 24 at 0 %, 2 at 100 %.
  const double bits = 24.0 - percent(s.rounding, 0) * 22.0;
  const double quantum = std::pow(2.0, -(bits - 1));
  const double decimationMix = percent(s.decimationMix, 50);
  const double linear = bounded(s.linearTerm, 0, 1, 0.5);
  const double squared = bounded(s.squaredTerm, 0, 20, 10);
  const double cubic = bounded(s.cubicTerm, 0, 20, 10);
  const double polynomialMix = percent(s.polynomialMix, 50);
  const double clipGain = std::pow(10.0, bounded(s.softClipGain, -80, 20, -6) / 20.0);
  const double finalMix = percent(s.finalMix, 50);

  const double startPhase1 = phase1_, startPhase2 = phase2_;
  for (uint32_t c = 0; c < channelCount; ++c) {
    Channel& ch = channels_[c];
    double p1 = startPhase1, p2 = startPhase2;
    for (uint32_t i = 0; i < frames; ++i) {
      const double dry = std::isfinite(channels[c][i]) ? channels[c][i] : 0.0;

      uint32_t readAt = (ch.echoWrite + echoLength - delaySamples) % echoLength;
      const double echoed = ch.echo[readAt];
      ch.echo[ch.echoWrite] = flushed(static_cast<float>(dry + echoGain * echoed));
      ch.echoWrite = (ch.echoWrite + 1) % echoLength;
      double x = dry + delayMix * (echoed - dry);

      const double modulator = balance * std::sin(p1) + (1 - balance) * std::sin(p2);
      p1 = std::fmod(p1 + step1, 2 * std::numbers::pi);
      p2 = std::fmod(p2 + step2, 2 * std::numbers::pi);
      x += ringMix * (x * modulator - x);

      if (ch.holdCount == 0) ch.held = static_cast<float>(std::round(x / quantum) * quantum);
      ch.holdCount = (ch.holdCount + 1) % holdPeriod;
      x += decimationMix * (ch.held - x);

      // x·|x| keeps the squared term's shaping symmetric around zero.
      const double shaped = linear * x + squared * x * std::fabs(x) + cubic * x * x * x;
      x += polynomialMix * (shaped - x);

      x = std::tanh(x * clipGain);
      channels[c][i] = static_cast<float>(dry + finalMix * (x - dry));
    }
    if (c + 1 == channelCount) phase1_ = p1, phase2_ = p2;
  }
}

}  // namespace platform::audio
