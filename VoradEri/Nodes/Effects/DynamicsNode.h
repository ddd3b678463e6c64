#pragma once
// An effect node over Apple's dynamics processor, with the unit's three
// meters: compression amount, input amplitude and output amplitude, read
// from positions 7, 8 and 9 of its parameter list (0 when the unit has no
// parameter tree or a shorter list). The meters change as the unit renders;
// the node keeps no copy.

#include <memory>

#include "VoradEri/Nodes/Effects/EffectNode.h"
#include "VoradEri/Nodes/NodeParameterDef.h"
#include "platform/audio/engine/AVAudioUnitEffect.h"

namespace VoradEri {

class DynamicsNode : public EffectNode<platform::audio::AVAudioUnitEffect> {
 public:
  AUValue compressionAmount() const;
  AUValue inputAmplitude() const;
  AUValue outputAmplitude() const;

 protected:
  explicit DynamicsNode(std::shared_ptr<Node> input);

  // The rows the three dynamics nodes have in common; each class builds its
  // own table from them. The expansion threshold's unit differs by class.
  enum class Row { threshold, headRoom, expansionRatio, attackTime, releaseTime, masterGain };
  static NodeParameterDef row(Row row);
  static NodeParameterDef expansionThresholdRow(platform::audio::AudioUnitParameterUnit unit);
};

}  // namespace VoradEri
