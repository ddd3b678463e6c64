#pragma once
// What an engine's render pass walks: its graph as it stood when the plan was
// built, laid out so that a pass allocates nothing and takes no engine lock.
// Built off the render thread whenever the graph, a format or the manual
// rendering mode changes; the render thread only reads it and writes the
// per-pass fields of its steps.
//
// A pass pulls from the output node through the connections, depth first in
// the order the connections were made, each node rendering once, for the
// first node that asks for it (in that connection's channel count, as many
// frames as the asking node takes from its inputs). The steps are that walk
// laid out: in the order nodes are first reached, each with the step that
// first reaches it and the steps feeding its input buses.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AudioChannels.h"
#include "platform/audio/engine/RateBridge.h"

namespace platform::audio {

class AVAudioNode;

struct RenderPlan {
  struct Step {
    std::shared_ptr<AVAudioNode> node;  // kept alive while a pass may use it
    std::shared_ptr<const AVAudioFormat> format;  // the node's output bus 0
    uint32_t channels = 2;  // what it renders (the root: the pass's count)
    int parent = -1;        // the step it is first pulled for; -1 for a root
    std::vector<int> inputs;  // per input bus: the step feeding it, -1 none

    // Written by the pass.
    uint32_t frames = 0;
    uint32_t inputFrames = 0;
    int64_t time = 0;
    int64_t inputTime = 0;
    std::vector<const AudioChannels*> inputSamples;
    AudioChannels output;
  };

  std::vector<Step> steps;  // in the order the walk first reaches them
  std::vector<int> renderOrder;  // each step after the steps feeding it
  // The input node's step when only its tap asks for it: pulled on its own
  // (with the pass's frames) while it is tapped. -1 when the walk reaches it.
  int tappedInput = -1;
  // The input node's step, however the walk reaches it; -1 when it doesn't.
  int inputStep = -1;
  // While the input node, at its device's rate, feeds nodes at the engine's
  // rate: the conversion on that connection and what it gives them (sized
  // for the largest slice), and how many frames they take this pass.
  std::shared_ptr<RateBridge> inputBridge;
  AudioChannels bridgedInput;
  uint32_t bridgedFrames = 0;
  // When its build began, among the engine's builds: a newer plan is never
  // replaced by an older one.
  uint64_t generation = 0;
  // The rate the engine renders at (its manual rendering format's, else its
  // output node's); 0 when it has none.
  double engineRate = 0;
  bool offline = false;  // manual rendering in offline mode
};

}  // namespace platform::audio
