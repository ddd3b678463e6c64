#include "VoradEri/Nodes/Node.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Internals/Utilities/AUParameterTreeHelpers.h"
#include "VoradEri/Nodes/HasInternalConnections.h"
#include "VoradEri/Nodes/NamedNode.h"
#include "VoradEri/Nodes/NodeParameter.h"
#include "VoradEri/Nodes/ParameterBase.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioUnit.h"

namespace VoradEri {

using platform::audio::AVAudioConnectionPoint;
using platform::audio::AVAudioMixerNode;
using platform::audio::AVAudioUnit;

namespace {

// Enters `node` on the pass's path; false (and a log line) when it is already
// there, which only a tree that contains itself can bring about.
bool enter(std::vector<const Node*>& path, const Node* node, const char* function) {
  if (std::find(path.begin(), path.end(), node) != path.end()) {
    Log(OSLog::general(), OSLogType::info, function,
        "🛑 Error: Node is an input of itself; the cycle is not followed.");
    return false;
  }
  path.push_back(node);
  return true;
}

// Connects `source` to `points` in the shared format; a connection the
// platform refuses (a bus the node does not have, a format without rate or
// channels) is logged rather than passed over.
void connectOrLog(platform::audio::AVAudioEngine& engine,
                  const std::shared_ptr<platform::audio::AVAudioNode>& source,
                  const std::vector<AVAudioConnectionPoint>& points) {
  if (!engine.connect(source, points, 0, Settings::audioFormat())) {
    Log(OSLog::general(), OSLogType::info, "makeAVConnections()",
        "🛑 Error: The engine refused to connect", source->description());
  }
}

}  // namespace

const std::string& connectionTreePrefix() {
  static const std::string prefix = "VoradEri | ";
  return prefix;
}

void Node::makeAVConnections() {
  std::vector<const Node*> path;
  makeAVConnections(path);
}

void Node::makeAVConnections(std::vector<const Node*>& path) {
  if (!enter(path, this, "makeAVConnections()")) return;
  struct Leave {
    std::vector<const Node*>& path;
    ~Leave() { path.pop_back(); }
  } leave{path};

  if (auto* internal = dynamic_cast<HasInternalConnections*>(this)) {
    internal->makeInternalConnections();
  }
  auto target = avAudioNode();
  auto* engine = target ? target->engine() : nullptr;
  if (engine == nullptr) return;

  const auto inputs = connections();
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto& input = inputs[i];
    if (!input) continue;
    auto source = input->avAudioNode();
    if (!source) continue;
    if (source->engine() != nullptr && source->engine() != target->engine()) {
      Log(OSLog::general(), OSLogType::info, "makeAVConnections()",
          "🛑 Error: Attempt to connect nodes from different engines.");
      return;
    }
    engine->attachNode(source);

    const auto bus = static_cast<uint32_t>(i);
    if (auto mixer = std::dynamic_pointer_cast<AVAudioMixerNode>(target)) {
      if (auto* mixerEngine = mixer->engine()) {
        auto points = mixerEngine->outputConnectionPoints(*source, 0);
        const bool feeds = std::any_of(points.begin(), points.end(),
                                       [&](const auto& p) { return p.node == target; });
        if (!feeds) {
          points.push_back({target, mixer->nextAvailableInputBus()});
          connectOrLog(*mixerEngine, source, points);
        }
      }
    } else if (auto* targetEngine = target->engine()) {
      auto points = targetEngine->outputConnectionPoints(*source, 0);
      const AVAudioConnectionPoint wanted{target, bus};
      if (std::find(points.begin(), points.end(), wanted) == points.end()) {
        points.push_back(wanted);
        connectOrLog(*targetEngine, source, points);
      }
    }
    input->makeAVConnections(path);
  }
}

void Node::detach() {
  std::vector<const Node*> path;
  detach(path);
}

void Node::detach(std::vector<const Node*>& path) {
  if (!enter(path, this, "detach()")) return;
  if (auto node = avAudioNode()) {
    if (auto* engine = node->engine()) engine->detachNode(node);
  }
  for (const auto& input : connections()) {
    if (input) input->detach(path);
  }
  path.pop_back();
}

void Node::disconnectInputs() {
  std::vector<const Node*> path;
  disconnectInputs(path);
}

void Node::disconnectInputs(std::vector<const Node*>& path) {
  auto node = avAudioNode();
  auto* engine = node ? node->engine() : nullptr;
  if (engine == nullptr) return;
  if (!enter(path, this, "disconnectInputs()")) return;
  engine->disconnectNodeInput(*node);
  for (const auto& input : connections()) {
    if (input) input->disconnectInputs(path);
  }
  path.pop_back();
}

void Node::touchLastRenderTime() {
  std::vector<const Node*> path;
  touchLastRenderTime(path);
}

void Node::touchLastRenderTime(std::vector<const Node*>& path) {
  if (!enter(path, this, "touchLastRenderTime()")) return;
  if (auto node = avAudioNode()) (void)node->lastRenderTime();
  for (const auto& input : connections()) {
    if (input) input->touchLastRenderTime(path);
  }
  path.pop_back();
}

std::string Node::typeName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // Qualified names are cut at their last separator, outside template arguments.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
  }
  return name.substr(start);
}

std::string Node::connectionTreeDescription() const {
  std::string text = connectionTreeDescription("");
  if (!text.empty()) text.pop_back();
  return text;
}

std::string Node::connectionTreeDescription(const std::string& indent) const {
  std::vector<const Node*> path;
  return connectionTreeDescription(indent, path);
}

std::string Node::connectionTreeDescription(const std::string& indent,
                                            std::vector<const Node*>& path) const {
  if (!enter(path, this, "connectionTreeDescription(indent:)")) return "";
  std::string line = connectionTreePrefix() + indent + "\u21B3" + typeName();
  if (const auto* named = dynamic_cast<const NamedNode*>(this)) {
    line += "(\"" + named->name() + "\")";
  }
  line += "\n";
  for (const auto& input : connections()) {
    if (input) line += input->connectionTreeDescription(" " + indent, path);
  }
  path.pop_back();
  return line;
}

bool Node::bypassed() const {
  auto node = avAudioNode();
  return node && node->auAudioUnit()->shouldBypassEffect();
}

void Node::setBypassed(bool bypassed) {
  if (auto node = avAudioNode()) node->auAudioUnit()->setShouldBypassEffect(bypassed);
}

void Node::reset() {
  if (auto unit = std::dynamic_pointer_cast<AVAudioUnit>(avAudioNode())) {
    platform::audio::AudioUnitReset(*unit->audioUnit(), platform::audio::kAudioUnitScope_Global, 0);
  }
}

void Node::scheduleMIDIEvent(const MIDIEvent& event, uint64_t offset) {
  auto node = avAudioNode();
  if (!node) return;
  auto block = node->auAudioUnit()->scheduleMIDIEventBlock();
  if (!block) return;
  const auto frames = static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX));
  // The immediate time is negative, so adding any non-negative offset fits.
  block(platform::audio::AUEventSampleTimeImmediate + frames, 0, event.data.size(),
        event.data.data());
}

std::vector<std::shared_ptr<NodeParameter>> Node::parameters() const {
  std::vector<std::shared_ptr<NodeParameter>> list;
  for (auto* wrapper : const_cast<Node*>(this)->parameterWrappers()) {
    list.push_back(wrapper->nodeParameter());
  }
  return list;
}

void Node::setUpParameterTree() {
  auto node = avAudioNode();
  if (!node) return;
  std::vector<std::shared_ptr<platform::audio::AUParameterNode>> children;
  for (const auto& parameter : parameters()) {
    const auto& def = parameter->def();
    auto created = createParameter(def.identifier, def.name, def.address, def.range.lowerBound,
                                   def.range.upperBound, def.unit, def.flags);
    parameter->bind(node, created);
    children.push_back(created);
  }
  node->auAudioUnit()->setParameterTree(platform::audio::AUParameterTree::createTree(children));
}

}  // namespace VoradEri
