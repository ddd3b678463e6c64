#include "platform/audio/dsp/DynamicsKernel.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

namespace {

constexpr double floorDB = -120.0;

double toDB(double amplitude) {
  return amplitude > 1e-6 ? 20.0 * std::log10(amplitude) : floorDB;
}

// The smoothing factor of a follower that covers ~63 % of a step in `seconds`.
double follower(double seconds, double rate) {
  return std::exp(-1.0 / (std::max(seconds, 1e-5) * rate));
}

}  // namespace

double DynamicsKernel::expansionLevel(double expansionThreshold) {
  return -100.0 + 2.0 * bounded(expansionThreshold, 1, 50, 2);
}

void DynamicsKernel::process(float* const* channels, uint32_t channelCount, uint32_t frames,
                             double sampleRate, const Settings& s) {
  const double rate = usableSampleRate(sampleRate);
  const double threshold = bounded(s.threshold, -40, 20, -20);
  const double headRoom = bounded(s.headRoom, 0.1, 40, 5);
  const double ratio = bounded(s.expansionRatio, 1, 50, 2);
  const double expansion = expansionLevel(s.expansionThreshold);
  const double attack = follower(bounded(s.attackTime, 0.0001, 0.2, 0.001), rate);
  const double release = follower(bounded(s.releaseTime, 0.01, 3, 0.05), rate);
  const double makeUp = bounded(s.masterGain, -40, 40, 0);

  double lastCompression = 0;
  double outputPeak = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    double peak = 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
      const float x = channels[c][i];
      if (std::isfinite(x)) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    }
    const double k = peak > envelope_ ? attack : release;
    envelope_ = flushed(k * envelope_ + (1 - k) * peak);

    const double level = toDB(envelope_);
    double compression = 0;
    if (level > threshold) {
      // Soft compression: the output level approaches threshold + head room.
      const double out = threshold + headRoom * std::tanh((level - threshold) / headRoom);
      compression = out - level;
    }
    double expand = 0;
    if (level < expansion && level > floorDB) expand = (level - expansion) * (ratio - 1);
    const double gain = std::pow(10.0, (compression + expand + makeUp) / 20.0);
    for (uint32_t c = 0; c < channelCount; ++c) {
      const float x = channels[c][i];
      const double y = std::isfinite(x) ? x * gain : 0.0;
      channels[c][i] = static_cast<float>(y);
      outputPeak = std::max(outputPeak, std::fabs(y));
    }
    lastCompression = compression;
  }
  meters_.compressionAmount = static_cast<float>(lastCompression);
  meters_.inputAmplitude = static_cast<float>(toDB(envelope_));
  meters_.outputAmplitude = static_cast<float>(toDB(outputPeak));
}

}  // namespace platform::audio
