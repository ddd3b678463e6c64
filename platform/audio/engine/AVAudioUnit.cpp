#include "platform/audio/engine/AVAudioUnit.h"

namespace platform::audio {

AVAudioUnit::AVAudioUnit(AudioComponentDescription description, std::shared_ptr<AUAudioUnit> unit)
    : AVAudioNode(std::move(unit)),
      description_(description),
      audioUnit_(std::make_shared<AudioUnit>()) {
  audioUnit_->setOwner(auAudioUnit());
}

const std::shared_ptr<AudioUnit>& AVAudioUnit::audioUnit() const {
  // A node cannot name itself weakly while it is being made, so the handle
  // learns its reset the first time it is asked for from a shared node: the
  // only way to reach the handle.
  if (!resetLinked_.load(std::memory_order_acquire)) {
    std::weak_ptr<AVAudioNode> node = const_cast<AVAudioUnit*>(this)->weak_from_this();
    if (!node.expired()) {
      // Once the node is gone, what is left of the unit is its object face.
      std::weak_ptr<AUAudioUnit> face = auAudioUnit();
      audioUnit_->setReset([node, face] {
        if (auto alive = node.lock()) {
          alive->reset();
        } else if (auto unit = face.lock()) {
          unit->reset();
        }
      });
      resetLinked_.store(true, std::memory_order_release);
    }
  }
  return audioUnit_;
}

}  // namespace platform::audio
