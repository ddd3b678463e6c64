#pragma once
// The interface of every audio node of the library: its inputs in order
// (`connections`) and the platform node that stands for it in an engine
// (`avAudioNode`). The operations below are defined once for every node in
// terms of those two and turn a tree of nodes into the platform engine's
// graph: attach and connect, detach, disconnect, bypass, reset, MIDI, and the
// connection tree as text.
//
// A node's tree must not contain the node itself. Where it does, the
// recursive operations stop at the node already on their path (logged once
// per pass) instead of recursing for ever; a node reached along several paths
// is visited once per path.
//
// All operations run on the caller's thread, take no lock and call the
// platform engine directly: build and change a graph from one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VoradEri/MIDI/MIDIEvent.h"
#include "platform/audio/engine/AVAudioNode.h"

namespace VoradEri {

class NodeParameter;
class ParameterBase;

class Node {
 public:
  virtual ~Node() = default;

  // The node's inputs; for a non-mixer platform node input i feeds bus i.
  virtual std::vector<std::shared_ptr<Node>> connections() const = 0;
  // The same platform object on every call for the life of the node.
  virtual std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const = 0;

  // Makes internal connections (when the node has them), then, when the
  // platform node has an engine, attaches every input and connects what does
  // not yet feed this node in `Settings::audioFormat()`, depth first. Inputs
  // of another engine end the pass with a logged error.
  void makeAVConnections();
  // Detaches the platform node from its engine, then every input's tree.
  void detach();
  // When attached: removes every input connection of the platform node, then
  // does the same for every input's tree. Unattached: nothing.
  void disconnectInputs();
  // Reads the last render time of every platform node of the tree.
  void touchLastRenderTime();

  // One line per node of the tree, "VoradEri | " + indent + "↳" + the type
  // name (and "(\"name\")" for a named node); without the final line break.
  std::string connectionTreeDescription() const;
  // The same lines, each ending in a line break; inputs one blank deeper.
  std::string connectionTreeDescription(const std::string& indent) const;
  // The last part of the node's qualified type name ("Mixer", "InputNode").
  std::string typeName() const;

  // The platform unit's shouldBypassEffect.
  bool bypassed() const;
  void setBypassed(bool bypassed);
  virtual bool isStarted() const { return !bypassed(); }
  virtual void start() { setBypassed(false); }
  virtual void play() { setBypassed(false); }
  virtual void stop() { setBypassed(true); }
  virtual void bypass() { setBypassed(true); }

  // AudioUnitReset (global scope, element 0) when the platform node is an
  // audio unit; otherwise nothing. Virtual: a node whose unit keeps more
  // than the audio unit holds (a sampler's sounding voices) resets that too,
  // however it is reached.
  virtual void reset();
  // Hands the event's bytes to the unit's MIDI block at the immediate time
  // plus `offset` frames (offsets beyond the platform's signed range are
  // clamped to it); nothing when the unit takes no MIDI.
  void scheduleMIDIEvent(const MIDIEvent& event, uint64_t offset = 0);

  // The node's parameters, in the order of its wrappers.
  std::vector<std::shared_ptr<NodeParameter>> parameters() const;
  // Gives the node's unit a parameter tree made from its wrappers'
  // definitions and binds every wrapper to its new parameter.
  void setUpParameterTree();
  // The node's parameter wrappers in declaration order; nodes that have
  // parameters list them here.
  virtual std::vector<ParameterBase*> parameterWrappers() { return {}; }

 private:
  void makeAVConnections(std::vector<const Node*>& path);
  void detach(std::vector<const Node*>& path);
  void disconnectInputs(std::vector<const Node*>& path);
  void touchLastRenderTime(std::vector<const Node*>& path);
  std::string connectionTreeDescription(const std::string& indent,
                                        std::vector<const Node*>& path) const;
};

// The fixed start of every line of a connection tree.
const std::string& connectionTreePrefix();

}  // namespace VoradEri
