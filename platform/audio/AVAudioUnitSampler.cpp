#include "platform/audio/AVAudioUnitSampler.h"

namespace platform::audio {

AVAudioUnitSampler::AVAudioUnitSampler()
    : AVAudioUnitSampler(AudioComponentDescription{kAudioUnitType_MusicDevice,
                                                   kAudioUnitSubType_Sampler,
                                                   kAudioUnitManufacturer_Apple, 0, 0}) {}

AVAudioUnitSampler::AVAudioUnitSampler(AudioComponentDescription description)
    : AVAudioUnit(description, std::make_shared<AUAudioUnit>(0, false, 0, true)) {}

void AVAudioUnitSampler::process(const std::vector<const AudioChannels*>&, AudioChannels&,
                                 uint32_t) {}

}  // namespace platform::audio
