#pragma once
// The library's mixing node: sums an ordered list of inputs through one
// platform mixer node, with an output volume and a stereo pan. Adding an
// input wires it at once when the mixer is attached to an engine; before
// that `inputs` only records the tree, wired by the first connection pass
// that reaches the mixer.
//
// A client changes a mixer from one thread at a time; volume and pan reach
// the platform mixer at once and are safe to change while it renders.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/Nodes/NamedNode.h"
#include "platform/audio/engine/AVAudioMixerNode.h"

namespace VoradEri {

class Mixer : public NamedNode {
 public:
  // Named by the given name, or by its own address text (distinct for every
  // mixer). The volume goes through the same clamp as a write of `volume`.
  explicit Mixer(float volume = 1.0f, std::optional<std::string> name = std::nullopt);
  // A mixer whose inputs are `inputs`; nothing is attached or connected.
  explicit Mixer(std::vector<std::shared_ptr<Node>> inputs,
                 std::optional<std::string> name = std::nullopt);

  const std::shared_ptr<platform::audio::AVAudioMixerNode>& mixerAU() const { return mixerAU_; }
  const std::vector<std::shared_ptr<Node>>& inputs() const { return inputs_; }
  // Removes every entry that is `node` (the engine's own bookkeeping).
  void forgetInput(const Node* node);
  void clearInputs() { inputs_.clear(); }

  std::vector<std::shared_ptr<Node>> connections() const override { return inputs_; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override {
    return avAudioNode_;
  }
  void setAvAudioNode(std::shared_ptr<platform::audio::AVAudioNode> node) {
    avAudioNode_ = std::move(node);
  }

  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }

  float volume() const { return volume_; }
  // At or below 0 stores 0; no upper bound. A value that is not finite is
  // refused (the volume stays).
  void setVolume(float volume);
  float pan() const { return pan_; }
  // Clamped to −1 ... 1; not a number is refused (the pan stays).
  void setPan(float pan);
  bool isStarted() const override { return volume_ != 0; }

  // Appends `node` and wires it when the mixer is attached. A node already
  // among the inputs, or one whose tree holds this mixer (which would loop),
  // is refused with a logged error.
  void addInput(const std::shared_ptr<Node>& node);
  bool hasInput(const std::shared_ptr<Node>& node) const;
  // Removes every entry that is `node` and its connection into the mixer.
  void removeInput(const std::shared_ptr<Node>& node);
  void removeAllInputs();
  // How many input buses are available of the `count` wanted, growing the
  // platform mixer's bus array when it can.
  int ensureInputBusCount(int count);

 private:
  std::shared_ptr<platform::audio::AVAudioMixerNode> mixerAU_;
  std::vector<std::shared_ptr<Node>> inputs_;
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode_;
  std::string name_ = "(unset)";
  float volume_ = 1.0f;
  float pan_ = 0.0f;
};

}  // namespace VoradEri
