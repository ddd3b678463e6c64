#include "platform/audio/engine/AVAudioUnitVarispeed.h"

#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"
#include "platform/audio/engine/PacedInput.h"

namespace platform::audio {

std::shared_ptr<AVAudioUnitVarispeed> AVAudioUnitVarispeed::make() {
  return std::shared_ptr<AVAudioUnitVarispeed>(new AVAudioUnitVarispeed);
}

AVAudioUnitVarispeed::AVAudioUnitVarispeed()
    : AVAudioUnitEffect({kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed,
                         kAudioUnitManufacturer_Apple, 0, 0},
                        {}, nullptr) {}

void AVAudioUnitVarispeed::setRate(float rate) {
  if (!std::isnan(rate)) rate_.store(static_cast<float>(bounded(rate, 0.25, 4, 1)));
}

uint32_t AVAudioUnitVarispeed::inputFramesNeeded(uint32_t frames) {
  if (takeReset()) kernel_.reset();
  return kernel_.inputFramesFor(frames, rate_.load(), bypass());
}

void AVAudioUnitVarispeed::process(const std::vector<const AudioChannels*>& inputs,
                                   AudioChannels& output, uint32_t frames) {
  if (takeReset()) kernel_.reset();
  PacedInput& slice = slice_;
  slice.take(inputs, output);
  kernel_.process(slice.in(), slice.inFrames(), slice.out(), slice.channels(), frames,
                  rate_.load(), bypass());
}

}  // namespace platform::audio
