#pragma once
// Stand-in for AVAudioUnitVarispeed: plays its input `rate` times as fast,
// speed and pitch together, as a tape sped up would sound (VarispeedKernel,
// libsoxr's variable-rate resampler): at rate 2 it takes two input frames
// for each it renders and sounds an octave higher. The rate is clamped to
// 0.25...4; a value that is not a number is refused. Bypass is the kernel's
// own: the sound glides to rate 1 and on to a copy of the input, and back,
// with the timeline unbroken (no input skipped, nothing played twice), as
// late as the unit was (not late at all when bypassed from the start). Safe
// from any thread while the unit renders.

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
  bool honoursBypass() const override { return false; }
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
