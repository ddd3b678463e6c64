/*
 * Measures the first two channels of each delivered buffer, stores the levels in amp_ and passes
 * one number derived from them to the handler. BaseTap calls analyzeBuffer with its lock held,
 * which is why amp_ is written there without further locking, while the readers go through amp()
 * and take the lock themselves.
 */
#include "VoradEri/Taps/AmplitudeTap.h"

#include <algorithm>

#include "platform/accelerate/vDSPVector.h"

namespace VoradEri {

using namespace platform::accelerate;

std::shared_ptr<AmplitudeTap> AmplitudeTap::make(std::shared_ptr<Node> input, uint32_t bufferSize,
                                                 StereoMode stereoMode, AnalysisMode analysisMode,
                                                 Handler handler) {
  return std::shared_ptr<AmplitudeTap>(
      new AmplitudeTap(std::move(input), bufferSize, stereoMode, analysisMode, std::move(handler)));
}

AmplitudeTap::AmplitudeTap(std::shared_ptr<Node> input, uint32_t bufferSize, StereoMode stereoMode,
                           AnalysisMode analysisMode, Handler handler)
    : BaseTap(std::move(input), bufferSize),
      stereoMode_(stereoMode),
      analysisMode_(analysisMode),
      handler_(handler ? std::move(handler) : Handler([](float) {})) {}

std::array<float, 2> AmplitudeTap::amp() const {
  std::lock_guard hold(lock());
  return amp_;
}

float AmplitudeTap::amplitude() const {
  // One locked copy, so both values come from the same buffer.
  const auto values = amp();
  return (values[0] + values[1]) * 0.5f;
}

float AmplitudeTap::leftAmplitude() const {
  return amp()[0];
}

float AmplitudeTap::rightAmplitude() const {
  return amp()[1];
}

void AmplitudeTap::stop() {
  // The base stops first: once the tap is marked stopped, a buffer still queued is dropped and
  // cannot refill the zeroed values.
  BaseTap::stop();
  std::lock_guard hold(lock());
  amp_ = {0, 0};
}

void AmplitudeTap::analyzeBuffer(const platform::audio::AVAudioPCMBuffer& buffer,
                                 const platform::audio::AVAudioTime&) {
  if (buffer.floatChannelData() == nullptr) return;
  const uint32_t channels = std::min<uint32_t>(buffer.format()->channelCount(), 2);
  const vDSP_Length frames = buffer.frameLength();
  // Read once, so a mode change from another thread cannot split the two channels of a buffer.
  const AnalysisMode mode = analysisMode();
  for (uint32_t channel = 0; channel < channels; ++channel) {
    const ChannelSamples samples = channelSamples(buffer, channel);
    float value = 0;
    if (mode == AnalysisMode::peak) {
      vDSP_Length ignored = 0;
      vDSP_maxvi(samples.first, samples.stride, &value, &ignored, frames);
    } else {
      vDSP_rmsqv(samples.first, samples.stride, &value, frames);
    }
    amp_[channel] = value;
  }
  float reported = 0;
  switch (stereoMode()) {
    case StereoMode::left:
      reported = amp_[0];
      break;
    case StereoMode::right:
      reported = amp_[1];
      break;
    case StereoMode::center:
      reported = (amp_[0] + amp_[1]) * 0.5f;
      break;
  }
  // amp_ is already updated, so a handler that reads the tap sees this buffer's levels.
  handler_(reported);
}

}  // namespace VoradEri
