#pragma once
// Stand-in for AVAudioUnitVarispeed: plays its input `rate` times as fast,
// speed and pitch together, as a tape sped up would sound (VarispeedKernel,
// libsoxr's variable-rate resampler): at rate 2 it takes two input frames
// for each it renders and sounds an octave higher. The rate is clamped to
// 0.25...4; a value that is not a number is refused. Safe from any thread
// while the unit renders.

#include <atomic>
#include <memory>

#include "platform/audio/dsp/VarispeedKernel.h"
#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/engine/PacedInput.h"
#include "platform/audio/units/AppleEffectSubTypes.h"

namespace platform::audio {

class AVAudioUnitVarispeed : public AVAudioUnitEffect {
 public:
  // init: rate 1.
  static std::shared_ptr<AVAudioUnitVarispeed> make();

  float rate() const { return rate_.load(); }
  void setRate(float rate);

 protected:
  uint32_t inputFramesNeeded(uint32_t frames) override;
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;

 private:
  AVAudioUnitVarispeed();
  std::atomic<float> rate_{1.0f};
  VarispeedKernel kernel_;  // render thread only
  PacedInput slice_;        // render thread only
};

}  // namespace platform::audio
