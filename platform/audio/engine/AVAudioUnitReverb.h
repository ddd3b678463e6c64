#pragma once
// Stand-in for AVAudioUnitReverb: a Schroeder-Moorer reverb (ReverbKernel)
// whose room size and damping come from the factory preset last loaded
// (medium hall until one is). `wetDryMix` is kept as given and bounded to
// 0...100 % when the audio is processed; a value that is not a number is
// refused. Both are safe to change from any thread while the unit renders.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/units/AppleEffectSubTypes.h"

namespace platform::audio {

enum class AVAudioUnitReverbPreset : int {
  smallRoom = 0,
  mediumRoom = 1,
  largeRoom = 2,
  mediumHall = 3,
  largeHall = 4,
  plate = 5,
  mediumChamber = 6,
  largeChamber = 7,
  cathedral = 8,
  largeRoom2 = 9,
  mediumHall2 = 10,
  mediumHall3 = 11,
  largeHall2 = 12,
};

class AVAudioUnitReverb : public AVAudioUnitEffect {
 public:
  // init: fully wet (100), medium hall.
  static std::shared_ptr<AVAudioUnitReverb> make();

  float wetDryMix() const { return state_->wetDryMix.load(); }
  void setWetDryMix(float value);
  // loadFactoryPreset:. A value outside the presets is ignored.
  void loadFactoryPreset(AVAudioUnitReverbPreset preset);
  AVAudioUnitReverbPreset factoryPreset() const;

 private:
  struct State {
    std::atomic<float> wetDryMix{100};
    std::atomic<int> preset{static_cast<int>(AVAudioUnitReverbPreset::mediumHall)};
  };
  AVAudioUnitReverb(std::shared_ptr<State> state, EffectUnitModel::Render render,
                    EffectUnitModel::Reset reset, EffectUnitModel::Prepare prepare);
  std::shared_ptr<State> state_;
};

}  // namespace platform::audio
