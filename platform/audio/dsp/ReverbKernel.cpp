#include "platform/audio/dsp/ReverbKernel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"

namespace platform::audio {

namespace {

// Delay lengths in samples at 44100 Hz, mutually prime so the echoes of the
// combs do not pile up; the second channel adds `spread` to each.
constexpr std::array<uint32_t, 8> combTunings{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<uint32_t, 4> allPassTunings{556, 441, 341, 225};
constexpr uint32_t spread = 23;
constexpr float inputGain = 0.015f;
constexpr float allPassFeedback = 0.5f;

uint32_t scaled(uint32_t tuning, double rate) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(tuning * rate / 44100.0)));
}

}  // namespace

void ReverbKernel::reset() {
  channels_.clear();
  rate_ = 0;
}

void ReverbKernel::build(uint32_t channelCount, double rate) {
  channels_.assign(channelCount, {});
  for (uint32_t c = 0; c < channelCount; ++c) {
    const uint32_t offset = (c % 2) * spread;
    for (uint32_t t : combTunings)
      channels_[c].combs.push_back({std::vector<float>(scaled(t + offset, rate), 0.0f)});
    for (uint32_t t : allPassTunings)
      channels_[c].allPasses.push_back({std::vector<float>(scaled(t + offset, rate), 0.0f)});
  }
  rate_ = rate;
}

void ReverbKernel::process(float* const* channels, uint32_t channelCount, uint32_t frames,
                           double sampleRate, const Settings& s) {
  const double rate = usableSampleRate(sampleRate);
  if (rate_ != rate || channels_.size() != channelCount) build(channelCount, rate);
  const auto wet = static_cast<float>(bounded(s.wetDryMix, 0, 100, 100) / 100.0);
  // Feedback stays below 0.98 so the tail always dies away.
  const auto feedback = static_cast<float>(0.7 + 0.28 * bounded(s.roomSize, 0, 1, 0.5));
  const auto damp = static_cast<float>(0.4 * bounded(s.damping, 0, 1, 0.5));

  for (uint32_t c = 0; c < channelCount; ++c) {
    Channel& ch = channels_[c];
    for (uint32_t i = 0; i < frames; ++i) {
      const float dry = std::isfinite(channels[c][i]) ? channels[c][i] : 0.0f;
      const float in = dry * inputGain;
      float out = 0;
      for (Comb& comb : ch.combs) {
        const float delayed = comb.line[comb.at];
        comb.store = flushed(delayed * (1 - damp) + comb.store * damp);
        comb.line[comb.at] = flushed(in + comb.store * feedback);
        comb.at = (comb.at + 1) % comb.line.size();
        out += delayed;
      }
      for (AllPass& ap : ch.allPasses) {
        const float delayed = ap.line[ap.at];
        ap.line[ap.at] = flushed(out + delayed * allPassFeedback);
        ap.at = (ap.at + 1) % ap.line.size();
        out = delayed - out;
      }
      // The network's gain is about 1/inputGain/8 below the input's; give it back.
      const float reverberated = out * 3.0f;
      channels[c][i] = dry + wet * (reverberated - dry);
    }
  }
}

}  // namespace platform::audio
