#pragma once
// The inner wiring the players share: their player node feeds their mixer
// node, connected once in the mixer node's engine.

#include <memory>

#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioPlayerNode.h"
#include "platform/audio/format/AVAudioFormat.h"

namespace VoradEri {

// Attaches the player node to the mixer node's engine when it has none and
// connects it to the mixer node in `format` (null: the platform chooses),
// unless some output bus of the player node already leads there. A mixer
// node outside any engine logs "Engine is nil" and wires nothing. Caller's
// thread.
void wirePlayerNode(const std::shared_ptr<platform::audio::AVAudioPlayerNode>& playerNode,
                    const std::shared_ptr<platform::audio::AVAudioMixerNode>& mixerNode,
                    std::shared_ptr<const platform::audio::AVAudioFormat> format);

}  // namespace VoradEri
