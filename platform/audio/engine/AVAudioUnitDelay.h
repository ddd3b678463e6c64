#pragma once
// Stand-in for AVAudioUnitDelay: a delay line of up to 2 s with feedback, a
// low-pass in its path and a wet/dry mix (DelayKernel). Its parameter tree
// holds wet/dry mix (address 0, 0...100), delay time (1, 0...2 s), feedback
// (2, -100...100 %) and low-pass cutoff (3, 10...22050 Hz); the properties
// below read and write those parameters (clamped, from any thread).

#include <memory>

#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/units/AppleEffectSubTypes.h"

namespace platform::audio {

class AVAudioUnitDelay : public AVAudioUnitEffect {
 public:
  // init: delay time 1 s, feedback 50 %, cutoff 15000 Hz, fully wet.
  static std::shared_ptr<AVAudioUnitDelay> make();

  AUValue wetDryMix() const { return parameter(0)->value(); }
  void setWetDryMix(AUValue value) { parameter(0)->setValue(value); }
  AUValue delayTime() const { return parameter(1)->value(); }
  void setDelayTime(AUValue value) { parameter(1)->setValue(value); }
  AUValue feedback() const { return parameter(2)->value(); }
  void setFeedback(AUValue value) { parameter(2)->setValue(value); }
  AUValue lowPassCutoff() const { return parameter(3)->value(); }
  void setLowPassCutoff(AUValue value) { parameter(3)->setValue(value); }

 private:
  AVAudioUnitDelay(std::vector<std::shared_ptr<AUParameter>> parameters,
                   EffectUnitModel::Render render, EffectUnitModel::Reset reset,
                   EffectUnitModel::Prepare prepare);
  std::shared_ptr<AUParameter> parameter(AUParameterAddress address) const;
};

}  // namespace platform::audio
