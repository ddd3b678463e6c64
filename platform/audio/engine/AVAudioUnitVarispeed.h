#pragma once
// Stand-in for AVAudioUnitVarispeed: plays its input `rate` times faster in
// pitch, as a tape sped up would sound (PitchShiftKernel); the engine pulls
// exactly as many input frames as it renders, so the tempo stays the
// engine's. The rate is clamped to 0.25...4; a value that is not a number is
// refused. Safe from any thread while the unit renders.

#include <atomic>
#include <memory>

#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/units/AppleEffectSubTypes.h"

namespace platform::audio {

class AVAudioUnitVarispeed : public AVAudioUnitEffect {
 public:
  // init: rate 1.
  static std::shared_ptr<AVAudioUnitVarispeed> make();

  float rate() const { return rate_->load(); }
  void setRate(float rate);

 private:
  AVAudioUnitVarispeed(std::shared_ptr<std::atomic<float>> rate, EffectUnitModel::Render render);
  std::shared_ptr<std::atomic<float>> rate_;
};

}  // namespace platform::audio
