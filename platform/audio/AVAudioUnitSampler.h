#pragma once
// Stand-in for AVAudioUnitSampler as far as it is a source: a unit without
// inputs that takes MIDI and, holding no instrument, renders silence.

#include "platform/audio/AVAudioUnit.h"

namespace platform::audio {

inline constexpr OSType kAudioUnitSubType_Sampler = 0x73616D70;  // 'samp'

class AVAudioUnitSampler : public AVAudioUnit {
 public:
  AVAudioUnitSampler();
  explicit AVAudioUnitSampler(AudioComponentDescription description);

  uint32_t numberOfInputs() const override { return 0; }

 protected:
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;
  bool honoursBypass() const override { return false; }
};

}  // namespace platform::audio
