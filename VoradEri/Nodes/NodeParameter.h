#pragma once
// The live binding of one parameter definition to a node's platform
// parameter: reads and sets its value (clamped to the platform parameter's
// range and sent straight to the audio unit too), ramps it, observes its
// automation and sends touch gestures.
//
// Used unbound, it answers the definition's default and range and changes
// nothing (setters and ramps log an error). A value that is not a number is
// refused. The binding and the value are safe to use from several threads:
// the value lives in the platform parameter, which render threads read.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VoradEri/Nodes/NodeParameterDef.h"
#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/units/AUParameter.h"

namespace VoradEri {

class Node;

class NodeParameter {
 public:
  explicit NodeParameter(NodeParameterDef def);

  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const;
  void setAvAudioNode(std::shared_ptr<platform::audio::AVAudioNode> node);
  std::shared_ptr<platform::audio::AUParameter> parameter() const;
  void setParameter(std::shared_ptr<platform::audio::AUParameter> parameter);
  NodeParameterDef def() const;
  void setDef(NodeParameterDef def);

  AUValue value() const;
  // Clamps to the bound parameter's range; on an audio-unit node sends
  // AudioUnitSetParameter (global scope, element 0, offset 0) first, then
  // sets the parameter object.
  void setValue(AUValue value);
  bool boolValue() const { return value() > 0.5f; }
  void setBoolValue(bool value) { setValue(value ? 1.0f : 0.0f); }
  AUValue minValue() const;
  AUValue maxValue() const;
  AUValueRange range() const { return {minValue(), maxValue()}; }

  std::optional<int> renderObserverToken() const;
  void setRenderObserverToken(std::optional<int> token);

  // Schedules a ramp to `target` (clamped) over `duration` seconds after
  // `delay` seconds (at most 4096 frames, with a warning) when the parameter
  // can ramp; logs an error otherwise. The value moves as the unit renders.
  void ramp(AUValue target, float duration, float delay = 0);

  std::optional<platform::audio::AUParameterObserverToken> parameterObserverToken() const;
  // Calls `observer` on the main queue once per automation event, in order.
  // Replaces the earlier observer, which is removed from the parameter.
  void addAutomationObserver(
      std::function<void(const platform::audio::AUParameterAutomationEvent&)> observer);
  // Removes the observer of the stored token; the token stays stored.
  void removeAutomationObserver();

  // Binds to the parameter of the node's unit at the definition's address
  // (none when the tree has no such address). A unit without a parameter
  // tree is a configuration error: fatal "No parameter tree.".
  void bind(std::shared_ptr<platform::audio::AVAudioNode> node);
  void bind(std::shared_ptr<platform::audio::AVAudioNode> node,
            std::shared_ptr<platform::audio::AUParameter> parameter);

  // Touch and release gestures with `value`, or the current value.
  void beginTouch(std::optional<AUValue> value = std::nullopt);
  void endTouch(std::optional<AUValue> value = std::nullopt);

 private:
  void touch(std::optional<AUValue> value, platform::audio::AUParameterAutomationEventType type);

  mutable std::mutex mutex_;
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode_;
  std::shared_ptr<platform::audio::AUParameter> parameter_;
  NodeParameterDef def_;
  std::optional<int> renderObserverToken_;
  std::optional<platform::audio::AUParameterObserverToken> parameterObserverToken_;
};

// The binding pass: binds every parameter wrapper of `node`, in order, to
// `avAudioNode`'s unit. A node without wrappers never consults the unit.
void bindParameters(const std::shared_ptr<platform::audio::AVAudioNode>& avAudioNode, Node& node);

}  // namespace VoradEri
