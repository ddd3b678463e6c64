#pragma once
// Stand-in for AVAudioUnitTimePitch, through Rubber Band's real-time
// stretcher (TimePitchKernel): `rate` changes the tempo without the pitch (at
// rate 2 it takes two input frames for each it renders) and `pitch` shifts
// the pitch by cents without the tempo. `overlap` is kept and reported; the
// stretcher chooses its own windows, so it is not heard. Settings are clamped
// to the platform's ranges (rate 1/32...32, pitch -2400...2400, overlap
// 3...32); a value that is not a number is refused. Bypass is the kernel's
// own: the input is copied from where the listener is, crossfaded, and the
// stretcher takes over again where the copy ends, so the timeline runs on
// unbroken (not late at all when bypassed from the start). Safe from any
// thread while the unit renders.

#include <atomic>
#include <memory>

#include "platform/audio/dsp/TimePitchKernel.h"
#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/engine/PacedInput.h"
#include "platform/audio/units/AppleEffectSubTypes.h"

namespace platform::audio {

class AVAudioUnitTimePitch : public AVAudioUnitEffect {
 public:
  // init: rate 1, pitch 0, overlap 8.
  static std::shared_ptr<AVAudioUnitTimePitch> make();

  float rate() const { return rate_.load(); }
  void setRate(float rate);
  float pitch() const { return pitch_.load(); }
  void setPitch(float cents);
  float overlap() const { return overlap_.load(); }
  void setOverlap(float overlap);

 protected:
  bool honoursBypass() const override { return false; }
  uint32_t inputFramesNeeded(uint32_t frames) override;
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;

 private:
  AVAudioUnitTimePitch();
  std::atomic<float> rate_{1}, pitch_{0}, overlap_{8};
  TimePitchKernel kernel_;  // render thread only
  PacedInput slice_;        // render thread only
};

}  // namespace platform::audio
