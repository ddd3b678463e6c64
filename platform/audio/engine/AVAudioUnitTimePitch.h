#pragma once
// Stand-in for AVAudioUnitTimePitch: shifts the pitch of its input by
// `pitch` cents (PitchShiftKernel). `rate` and `overlap` are kept and
// reported; the engine pulls exactly as many input frames as it renders, so
// a rate other than 1 cannot change the tempo here and is not heard.
// Settings are clamped to the platform's ranges (rate 1/32...32, pitch
// -2400...2400, overlap 3...32); a value that is not a number is refused.
// Safe from any thread while the unit renders.

#include <atomic>
#include <memory>

#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/units/AppleEffectSubTypes.h"

namespace platform::audio {

class AVAudioUnitTimePitch : public AVAudioUnitEffect {
 public:
  // init: rate 1, pitch 0, overlap 8.
  static std::shared_ptr<AVAudioUnitTimePitch> make();

  float rate() const { return state_->rate.load(); }
  void setRate(float rate);
  float pitch() const { return state_->pitch.load(); }
  void setPitch(float cents);
  float overlap() const { return state_->overlap.load(); }
  void setOverlap(float overlap);

 private:
  struct State {
    std::atomic<float> rate{1}, pitch{0}, overlap{8};
  };
  AVAudioUnitTimePitch(std::shared_ptr<State> state, EffectUnitModel::Render render);
  std::shared_ptr<State> state_;
};

}  // namespace platform::audio
