#include "VoradEri/Nodes/Mixing/Mixer.h"

#include <algorithm>
#include <cmath>

#include "VoradEri/Internals/Engine/AVAudioEngineExtensions.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/audio/engine/AVAudioEngine.h"

namespace VoradEri {

namespace {

// Whether `node`'s input tree holds `wanted`; each node is searched once.
bool treeHolds(const Node& node, const Node* wanted, std::vector<const Node*>& seen) {
  if (&node == wanted) return true;
  if (std::find(seen.begin(), seen.end(), &node) != seen.end()) return false;
  seen.push_back(&node);
  for (const auto& input : node.connections()) {
    if (input && treeHolds(*input, wanted, seen)) return true;
  }
  return false;
}

}  // namespace

Mixer::Mixer(float volume, std::optional<std::string> name)
    : mixerAU_(platform::audio::AVAudioMixerNode::make()), avAudioNode_(mixerAU_) {
  setVolume(volume);
  name_ = name ? *name : pointerAddressString(this);
}

Mixer::Mixer(std::vector<std::shared_ptr<Node>> inputs, std::optional<std::string> name)
    : Mixer(1.0f, std::move(name)) {
  inputs_ = std::move(inputs);
}

void Mixer::forgetInput(const Node* node) {
  std::erase_if(inputs_, [&](const auto& input) { return input.get() == node; });
}

void Mixer::setVolume(float volume) {
  if (!std::isfinite(volume)) return;
  volume_ = volume <= 0 ? 0.0f : volume;
  mixerAU_->setOutputVolume(volume_);
}

void Mixer::setPan(float pan) {
  if (std::isnan(pan)) return;
  pan_ = std::clamp(pan, -1.0f, 1.0f);
  mixerAU_->setPan(pan_);
}

void Mixer::addInput(const std::shared_ptr<Node>& node) {
  if (!node) return;
  if (hasInput(node)) {
    Log(OSLog::general(), OSLogType::info, "addInput(_:)",
        "🛑 Error: Node is already connected to Mixer.");
    return;
  }
  std::vector<const Node*> seen;
  if (treeHolds(*node, this, seen)) {
    Log(OSLog::general(), OSLogType::info, "addInput(_:)",
        "🛑 Error: Mixer cannot be an input of itself.");
    return;
  }
  auto* engine = mixerAU_->engine();
  auto dummy = engine ? initializeMixer(*engine, mixerAU_) : nullptr;
  inputs_.push_back(node);
  if (dummy && mixerAU_->engine()) mixerAU_->engine()->detachNode(dummy);
  makeAVConnections();
}

bool Mixer::hasInput(const std::shared_ptr<Node>& node) const {
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const auto& input) { return input.get() == node.get(); });
}

void Mixer::removeInput(const std::shared_ptr<Node>& node) {
  if (!node) return;
  forgetInput(node.get());
  disconnectNode(node->avAudioNode(), avAudioNode_);
}

void Mixer::removeAllInputs() {
  if (inputs_.empty()) return;
  for (const auto& input : inputs_) disconnectNode(input->avAudioNode(), avAudioNode_);
  inputs_.clear();
}

int Mixer::ensureInputBusCount(int count) {
  auto& busses = mixerAU_->auAudioUnit()->inputBusses();
  if (!busses.isCountChangeable()) return std::min(static_cast<int>(busses.count()), count);
  if (static_cast<int64_t>(busses.count()) < count) {
    if (busses.setBusCount(static_cast<uint32_t>(count)) == platform::audio::noErr) return count;
    return static_cast<int>(busses.count());
  }
  return count;
}

}  // namespace VoradEri
