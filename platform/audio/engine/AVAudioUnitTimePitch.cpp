#include "platform/audio/engine/AVAudioUnitTimePitch.h"

#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"
#include "platform/audio/engine/PacedInput.h"

namespace platform::audio {

namespace {

void storeBounded(std::atomic<float>& field, float value, double lo, double hi) {
  if (!std::isnan(value)) field.store(static_cast<float>(bounded(value, lo, hi, lo)));
}

}  // namespace

std::shared_ptr<AVAudioUnitTimePitch> AVAudioUnitTimePitch::make() {
  return std::shared_ptr<AVAudioUnitTimePitch>(new AVAudioUnitTimePitch);
}

AVAudioUnitTimePitch::AVAudioUnitTimePitch()
    : AVAudioUnitEffect({kAudioUnitType_FormatConverter, kAudioUnitSubType_NewTimePitch,
                         kAudioUnitManufacturer_Apple, 0, 0},
                        {}, nullptr) {}

void AVAudioUnitTimePitch::setRate(float rate) {
  storeBounded(rate_, rate, 1.0 / 32, 32);
}
void AVAudioUnitTimePitch::setPitch(float cents) {
  storeBounded(pitch_, cents, -2400, 2400);
}
void AVAudioUnitTimePitch::setOverlap(float overlap) {
  storeBounded(overlap_, overlap, 3, 32);
}

uint32_t AVAudioUnitTimePitch::inputFramesNeeded(uint32_t frames) {
  if (takeReset()) kernel_.reset();
  return kernel_.inputFramesFor(frames, rate_.load(), bypass());
}

void AVAudioUnitTimePitch::process(const std::vector<const AudioChannels*>& inputs,
                                   AudioChannels& output, uint32_t frames) {
  if (takeReset()) kernel_.reset();
  PacedInput& slice = slice_;
  slice.take(inputs, output);
  const auto format = renderFormat();
  kernel_.process(slice.in(), slice.inFrames(), slice.out(), slice.channels(), frames,
                  format ? format->sampleRate() : 0.0, rate_.load(),
                  std::exp2(pitch_.load() / 1200.0), bypass());
}

}  // namespace platform::audio
