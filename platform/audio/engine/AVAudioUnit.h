#pragma once
// Stand-in for AVAudioUnit: a node backed by an audio unit, with the unit's C
// handle (`audioUnit`, for AudioUnitSetParameter and AudioUnitReset) and its
// object face (`auAudioUnit`) sharing one parameter tree. A plain unit
// processes like an effect that passes input bus 0 through; a sequencer
// track may also play into it. Compared by identity.

#include <atomic>
#include <memory>

#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/units/AudioComponentDescription.h"
#include "platform/audio/units/AudioUnit.h"

namespace platform::audio {

class AVAudioUnit : public AVAudioNode {
 public:
  // A unit of the description; `unit` (null: a one-input unit without MIDI)
  // is its object face.
  explicit AVAudioUnit(AudioComponentDescription description = {},
                       std::shared_ptr<AUAudioUnit> unit = nullptr);

  const AudioComponentDescription& audioComponentDescription() const { return description_; }
  // The C handle; lives as long as the node. Its AudioUnitReset is the
  // node's `reset` while the node lives (for a node held by a shared
  // pointer, as nodes are).
  const std::shared_ptr<AudioUnit>& audioUnit() const;

 private:
  AudioComponentDescription description_;
  std::shared_ptr<AudioUnit> audioUnit_;
  mutable std::atomic<bool> resetLinked_{false};
};

}  // namespace platform::audio
