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

// Values of the feedback paths far below hearing become 0 before they turn
// denormal (which would slow every later sample); cheaper than a test per
// sample, and the paths only ever carry finite values (the input is cleaned
// and every gain is below 1).
inline float denormalFree(float value) {
  constexpr float bias = 1e-18f;
  return (value + bias) - bias;  // not folded: in IEEE arithmetic it is no identity
}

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

void ReverbKernel::prepare(uint32_t channelCount, uint32_t maximumFrames, double sampleRate) {
  const double rate = usableSampleRate(sampleRate);
  if (rate_ != rate || channels_.size() != channelCount) build(channelCount, rate);
  dry_.reserve(maximumFrames);
  wetSum_.reserve(maximumFrames);
}

void ReverbKernel::process(float* const* channels, uint32_t channelCount, uint32_t frames,
                           double sampleRate, const Settings& s) {
  const double rate = usableSampleRate(sampleRate);
  if (rate_ != rate || channels_.size() != channelCount) build(channelCount, rate);
  const auto wet = static_cast<float>(bounded(s.wetDryMix, 0, 100, 100) / 100.0);
  // Feedback stays below 0.98 so the tail always dies away.
  const auto feedback = static_cast<float>(0.7 + 0.28 * bounded(s.roomSize, 0, 1, 0.5));
  const auto damp = static_cast<float>(0.4 * bounded(s.damping, 0, 1, 0.5));

  dry_.resize(frames);
  wetSum_.resize(frames);
  for (uint32_t c = 0; c < channelCount; ++c) {
    Channel& ch = channels_[c];
    float* samples = channels[c];
    for (uint32_t i = 0; i < frames; ++i) dry_[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    // The combs' damping is a recursion from one sample to the next: all
    // eight run side by side, so their chains overlap, with their state in
    // locals and positions that wrap by a comparison, not a division.
    constexpr size_t combs = combTunings.size();
    std::array<float*, combs> lines;
    std::array<uint32_t, combs> at, length;
    std::array<float, combs> store;
    for (size_t k = 0; k < combs; ++k) {
      lines[k] = ch.combs[k].line.data();
      length[k] = static_cast<uint32_t>(ch.combs[k].line.size());
      at[k] = ch.combs[k].at;
      store[k] = ch.combs[k].store;
    }
    for (uint32_t i = 0; i < frames; ++i) {
      const float in = dry_[i] * inputGain;
      float sum = 0;
      for (size_t k = 0; k < combs; ++k) {
        const float delayed = lines[k][at[k]];
        store[k] = denormalFree(delayed * (1 - damp) + store[k] * damp);
        lines[k][at[k]] = denormalFree(in + store[k] * feedback);
        if (++at[k] == length[k]) at[k] = 0;
        sum += delayed;
      }
      wetSum_[i] = sum;
    }
    for (size_t k = 0; k < combs; ++k) {
      ch.combs[k].at = at[k];
      ch.combs[k].store = store[k];
    }
    // The all-passes feed back only from a whole delay line ago: each runs
    // over the slice at once.
    for (AllPass& ap : ch.allPasses) {
      float* line = ap.line.data();
      const auto length = static_cast<uint32_t>(ap.line.size());
      uint32_t at = ap.at;
      for (uint32_t i = 0; i < frames; ++i) {
        const float delayed = line[at];
        line[at] = denormalFree(wetSum_[i] + delayed * allPassFeedback);
        if (++at == length) at = 0;
        wetSum_[i] = delayed - wetSum_[i];
      }
      ap.at = at;
    }
    for (uint32_t i = 0; i < frames; ++i) {
      // The network's gain is about 1/inputGain/8 below the input's; give it back.
      const float reverberated = wetSum_[i] * 3.0f;
      samples[i] = dry_[i] + wet * (reverberated - dry_[i]);
    }
  }
}

}  // namespace platform::audio
