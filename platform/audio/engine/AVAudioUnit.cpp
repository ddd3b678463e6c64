#include "platform/audio/engine/AVAudioUnit.h"

namespace platform::audio {

AVAudioUnit::AVAudioUnit(AudioComponentDescription description, std::shared_ptr<AUAudioUnit> unit)
    : AVAudioNode(std::move(unit)),
      description_(description),
      audioUnit_(std::make_shared<AudioUnit>()) {
  audioUnit_->setOwner(auAudioUnit());
}

}  // namespace platform::audio
